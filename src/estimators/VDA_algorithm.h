#pragma once

#include <cstdint>
#include <iostream>
#include <vector>

#include "numerics/data.h"
#include "numerics/group_mean_fit.h"
#include "numerics/group_means.h"
#include "numerics/standard_errors.h"
#include "numerics/random.h"

// Least squares on 2p weighted group means, the groups being consecutive blocks of r
// rows in stored order: block 2i is even group i, block 2i+1 odd group i ("VDA").
class VDA_algorithm {
 public:
  the_Matrix XtX;                   // (p+1) x (p+1), lower triangle; built by compute onto the constructor's zeros
  std::vector<double> Xty;          // p+1 right-hand sides; built by compute
  the_Matrix odd_X_sum;             // p x p: row i sums the X rows of block 2i+1; scaled in place by compute
  std::vector<double> odd_y_sum;    // sum of y over block 2i+1; scaled in place by compute
  std::vector<int> odd_count;       // rows added to odd group i
  the_Matrix even_X_sum;            // p x p: row i sums the X rows of block 2i; scaled in place by compute
  std::vector<double> even_y_sum;   // sum of y over block 2i; scaled in place by compute
  std::vector<int> even_count;      // rows added to even group i
  the_Data* data_set;               // the data set fitted; not owned, never changed
  int n;                            // data_set->n
  int p;                            // data_set->p
  int r;                            // rows per block: (n / 2) / p, 0 when p = 0
  rand_stream* stream;              // the shared stream the permutation draws from; not owned
  std::ostream* messages;           // where compute reports an empty group; not owned
  empty_group_rule empty_groups;    // how Execute meets empty blocks: as the study specifies by default

  explicit VDA_algorithm(the_Data* data, rand_stream& stream = process_stream(), std::ostream& messages = std::cout,
                         empty_group_rule empty_groups = {});

  // What a fit needs besides its data set, for the memory fit and the stream's
  // positions: on `rows` rows of p predictors with subsample size k,
  // the permutation's draws of the shared stream,
  static std::uint64_t shared_draws(int rows, int k);
  // and the bytes of the permutation.
  static std::int64_t scratch_bytes(int rows, int p, int k);

  // Draws a permutation of the rows from the stream (n-1 draws; its result is
  // not used, the draws only advance the stream), then sums the 2p blocks.
  void select_and_average();
  // Weighted group-mean accumulation, odd set in the first place, even set second.
  void compute();
  // Coefficients of the normal equations; overwrites XtX and Xty.
  std::vector<double> solve();
  // The rows of the last fit's system: its non-empty groups, one mean each.
  int rows_used() const;
  // select_and_average, compute, solve. When empty groups are explained and the
  // blocks are empty (r = 0), NaN coefficients instead of the solve, and one line on
  // messages saying why.
  std::vector<double> Execute();
  // Group-mean errors of `beta` from the groups as compute leaves them, after a fit.
  coefficient_errors standard_errors(const std::vector<double>& beta);

 private:
  // The shared group-mean fit on the odd set (first place) and the even set.
  group_mean_fit groups();
};
