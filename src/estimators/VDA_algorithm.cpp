/*
 * Sums consecutive blocks of rows into p even and p odd groups, then regresses on their means
 * through the shared group_mean_fit. The state lives in this object's members, and groups() wraps
 * them anew for compute, solve and standard_errors, which must run in that order. The sums start
 * from the constructor's zeros and are not cleared here, so one object serves one fit.
 */
#include "estimators/VDA_algorithm.h"

#include <algorithm>

#include "numerics/bytes.h"
#include "numerics/group_mean_fit.h"
#include "numerics/least_squares.h"
#include "numerics/sampling.h"

VDA_algorithm::VDA_algorithm(the_Data* data, rand_stream& draws, std::ostream& report, empty_group_rule rule)
    : odd_y_sum(data->p, 0.0),
      odd_count(data->p, 0),
      even_y_sum(data->p, 0.0),
      even_count(data->p, 0),
      data_set(data),
      n(data->n),
      p(data->p),
      r(data->p > 0 ? (data->n / 2) / data->p : 0),
      stream(&draws),
      messages(&report),
      empty_groups(rule)
{
  XtX.init(p + 1, p + 1);
  Xty.assign(p + 1, 0.0);
  odd_X_sum.init(p, p);
  even_X_sum.init(p, p);
}

std::uint64_t VDA_algorithm::shared_draws(int rows, int) { return shuffle_draws(rows); }

std::int64_t VDA_algorithm::scratch_bytes(int rows, int, int) { return bytes_of_ints(rows); }

void VDA_algorithm::select_and_average()
{
  // The shuffled order is not used: the grouping takes rows in stored order. The
  // draws stay because every later user of the shared stream depends on them.
  shuffled_indices(n, *stream);

  const group_sums_ref even{even_count, even_y_sum, even_X_sum};
  const group_sums_ref odd{odd_count, odd_y_sum, odd_X_sum};
  // With n = 23 and p = 2, r = (23/2)/2 = 5: rows 0-4 go to even group 0, 5-9 to odd group 0,
  // 10-14 to even group 1, 15-19 to odd group 1. The last 3 rows join no group.
  for (int i = 0; i < p; ++i) {
    for (int t = 0; t < r; ++t) add_row_to_group(*data_set, 2 * i * r + t, i, even);
    for (int t = 0; t < r; ++t) add_row_to_group(*data_set, (2 * i + 1) * r + t, i, odd);
  }
}

group_mean_fit VDA_algorithm::groups()
{
  return {p, {odd_count, odd_y_sum, odd_X_sum}, {even_count, even_y_sum, even_X_sum}, XtX, Xty};
}

void VDA_algorithm::compute() { groups().compute(*messages); }

std::vector<double> VDA_algorithm::solve() { return groups().solve(); }

std::vector<double> VDA_algorithm::Execute()
{
  select_and_average();
  // Blocks are empty only all at once, when they have no rows.
  if (empty_groups.explained && r == 0 && p > 0) {
    *messages << "VDA: no estimate: its 2p = " << 2 * p << " blocks have (n/2)/p = 0 rows, " << n
              << (n == 1 ? " row being" : " rows being") << " fewer than 2p\n";
    // A stream without a buffer drops whatever compute reports, so the line above stays the one
    // message.
    std::ostream nowhere(nullptr);
    groups().compute(nowhere);
    return no_estimate(p);
  }
  compute();
  return solve();
}

coefficient_errors VDA_algorithm::standard_errors(const std::vector<double>& beta)
{
  return groups().standard_errors(beta);
}

int VDA_algorithm::rows_used() const
{
  int groups = 0;
  for (int j = 0; j < p; ++j) groups += (odd_count[j] != 0) + (even_count[j] != 0);
  return groups;
}
