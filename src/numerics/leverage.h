#pragma once

#include "numerics/data.h"

// Statistical leverages under the model with intercept: h_i = x~_i' B x~_i, with
// x~_i = (1, x_i) and B the inverse of the all-rows Gram matrix. Fills XtX with the
// all-rows Gram matrix (no response, symmetrised), XtX_inverse with B (dense inverse
// of XtX) and h[0..n-1] with the leverages, each summed from the diagonal and upper
// triangle of B in the order B(0,0), then (x_a + x_a) B(0,a+1) for each a, then for
// each a: x_a x_a B(a+1,a+1) followed by ((x_a + x_a) x_b) B(a+1,b+1) for b > a.
// Returns S, the running sum of the leverages in row order (p+1 in exact arithmetic).
// A singular Gram matrix gives non-finite values, returned as computed. With
// `threads`, the Gram matrix and the leverages (each row's its own) are shared out
// over up to that many threads, with the same bits; S stays one sum in row order.
double all_rows_leverages(const the_Data& data, the_Matrix& XtX, the_Matrix& XtX_inverse, double* h, int threads = 1);

// The steps of all_rows_leverages for Gram sums made elsewhere (a pass over a stream):
// B of the Gram matrix XtX (lower triangle and diagonal; symmetrised in place), and the
// leverages of the rows of `data` under B, each by the same sum, on the calling thread.
the_Matrix leverage_inverse(the_Matrix& XtX);
void leverages_of_rows(const the_Data& data, const the_Matrix& B, double* h);
