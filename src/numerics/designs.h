#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "numerics/data.h"
#include "numerics/random.h"

// The synthetic designs: the generators that fill a data set's predictors or
// responses, and the designs by name for the programs that offer them. Each generator
// draws its deviates from a private minimal-standard generator seeded with `seed`, cell
// by cell in row-major order, and makes them on up to `threads` threads with the same
// values (the t design on one).

// Uniform deviates in [0, 1).
void uniform_design(the_Data& data, std::uint64_t seed, int threads = 1);
// Standard normal deviates.
void normal_design(the_Data& data, std::uint64_t seed, int threads = 1);
// z / sqrt(2) + c with c = (a deviate drawn at the start of each row) / sqrt(2):
// variance 1, pairwise correlation 0.5.
void correlated_design(the_Data& data, std::uint64_t seed, int threads = 1);
// The correlated design plus 1 or minus 1 by a label per row: n draws of `labels`, odd
// for plus, all made before the first deviate.
void mixture_design(the_Data& data, std::uint64_t seed, rand_stream& labels, int threads = 1);
// exp(z).
void lognormal_design(the_Data& data, std::uint64_t seed, int threads = 1);
// Student t with 3 degrees of freedom: z * sqrt(3 / G), G chi-squared with 3 degrees.
void t_design(the_Data& data, std::uint64_t seed);
// Responses from beta (p+1 values, intercept first) and the predictors in place: one
// deviate per row, added first, then the intercept, then the slopes in order.
void normal_responses(the_Data& data, const std::vector<double>& beta, std::uint64_t seed, int threads = 1);
// The same with the deviates of the polar method over `generator`, on one thread: a
// generator of 64 bits of state, so that the streams of many seeds do not overlap as
// the minimal-standard generator's 2^31 states would.
void normal_responses(the_Data& data, const std::vector<double>& beta, splitmix64 generator);
// The same with the standardised chi-squared noise (z^2 - 1) / sqrt(2).
void chi_squared_responses(the_Data& data, const std::vector<double>& beta, std::uint64_t seed, int threads = 1);

// "normal", "correlated", "mixture", "lognormal", "t", "uniform".
const std::vector<std::string>& design_names();
bool known_design(const std::string& name);
// The names joined by ", ", for help texts and messages.
std::string design_list();

// Fills the predictors of `data` with the named design from a generator seeded with
// `seed`, on up to `threads` threads (the same values on any number); the "mixture"
// design also draws its labels from `labels`. The name must be known.
void generate_design(the_Data& data, const std::string& name, std::uint64_t seed,
                     rand_stream& labels = process_stream(), int threads = 1);
