#include "estimators/NEW_algorithm.h"

#include <algorithm>

#include "numerics/group_mean_fit.h"
#include "numerics/least_squares.h"
#include "numerics/lanes.h"
#include "numerics/sampling.h"
#include "numerics/select.h"
#include "numerics/shares.h"

NEW_algorithm::NEW_algorithm(the_Data* data, std::ostream& report, int fit_threads, empty_group_rule rule)
    : upper_threshold(data->p, 0.0),
      lower_threshold(data->p, 0.0),
      lower_y_sum(data->p, 0.0),
      lower_count(data->p, 0),
      upper_y_sum(data->p, 0.0),
      upper_count(data->p, 0),
      data_set(data),
      n(data->n),
      p(data->p),
      r(data->p > 0 ? (data->n / 2) / data->p : 0),
      messages(&report),
      threads(std::max(fit_threads, 1)),
      empty_groups(rule)
{
  XtX.init(p + 1, p + 1);
  Xty.assign(p + 1, 0.0);
  selected.assign(n, false);
  lower_X_sum.init(p, p);
  upper_X_sum.init(p, p);
}

std::int64_t NEW_algorithm::scratch_bytes(int rows, int p, int)
{
  const int r = p > 0 ? (rows / 2) / p : 0;
  return bytes_of_flags(rows) + extreme_value_columns::scratch_bytes(rows, p, r) + bytes_of_ints(rows);
}

void NEW_algorithm::select_and_average()
{
  const design_matrix& X = data_set->X;
  extreme_value_columns columns(X.entries.data(), X.ncol, n, p, threads);
  // The group each row joins: j for upper group j, p + j for lower group j, -1 none.
  std::vector<int> group_of(n, -1);
  columns.select(selected, r, upper_threshold, lower_threshold, &group_of, threads);

  // Each group's count and sums, every sum a running sum over its rows in increasing
  // row order onto the constructor's zeros. Sums are kept per group index (upper
  // groups, then lower groups, then one slot for rows in no group) so that the
  // pass over the rows has no branch on the group.
  const int slots = 2 * p + 1;
  const int none = 2 * p;
  std::vector<int> count(slots, 0);
  std::vector<double> y_sum(slots, 0.0);
  std::vector<double> X_sum(static_cast<std::size_t>(slots) * p, 0.0);
  for (int j = 0; j < p; ++j) {
    count[j] = upper_count[j];
    count[p + j] = lower_count[j];
    y_sum[j] = upper_y_sum[j];
    y_sum[p + j] = lower_y_sum[j];
    for (int c = 0; c < p; ++c) {
      X_sum[static_cast<std::size_t>(j) * p + c] = upper_X_sum.entries[j * upper_X_sum.ncol + c];
      X_sum[static_cast<std::size_t>(p + j) * p + c] = lower_X_sum.entries[j * lower_X_sum.ncol + c];
    }
  }
  for (int q = 0; q < n; ++q)
    if (group_of[q] < 0) group_of[q] = none;

  const double* y = data_set->y.data();
  if (threads == 1) {
    for (int q = 0; q < n; ++q) {
      const int g = group_of[q];
      count[g] += 1;
      y_sum[g] += y[q];
      const double* row = X.entries.data() + static_cast<std::size_t>(q) * X.ncol;
      double* sums = X_sum.data() + static_cast<std::size_t>(g) * p;
      for (int c = 0; c < p; ++c) sums[c] += row[c];
    }
  } else {
    // The same sums on threads, a column of them at a time (and the counts and
    // responses as one more), each over the rows in order: a column's from the column
    // copy, whose values are the rows', and into sums of its own for every group.
    std::vector<double> storage;
    const std::size_t room = (static_cast<std::size_t>(slots) + 7) / 8 * 8;
    double* own = aligned_doubles(storage, room * chunk_workers(p + 1, threads, 1));
    run_in_chunks(p + 1, threads, 1, [&](int worker, std::size_t first, std::size_t) {
      const int c = static_cast<int>(first);
      if (c == p) {
        for (int q = 0; q < n; ++q) {
          count[group_of[q]] += 1;
          y_sum[group_of[q]] += y[q];
        }
        return;
      }
      double* sums = own + room * worker;
      for (int g = 0; g < slots; ++g) sums[g] = X_sum[static_cast<std::size_t>(g) * p + c];
      const double* values = columns.column(c);
      for (int q = 0; q < n; ++q) sums[group_of[q]] += values[q];
      for (int g = 0; g < slots; ++g) X_sum[static_cast<std::size_t>(g) * p + c] = sums[g];
    });
  }

  for (int j = 0; j < p; ++j) {
    upper_count[j] = count[j];
    lower_count[j] = count[p + j];
    upper_y_sum[j] = y_sum[j];
    lower_y_sum[j] = y_sum[p + j];
    for (int c = 0; c < p; ++c) {
      upper_X_sum.entries[j * upper_X_sum.ncol + c] = X_sum[static_cast<std::size_t>(j) * p + c];
      lower_X_sum.entries[j * lower_X_sum.ncol + c] = X_sum[static_cast<std::size_t>(p + j) * p + c];
    }
  }
}

group_mean_fit NEW_algorithm::groups()
{
  return {p, {lower_count, lower_y_sum, lower_X_sum}, {upper_count, upper_y_sum, upper_X_sum}, XtX, Xty};
}

void NEW_algorithm::compute() { groups().compute(*messages); }

std::vector<double> NEW_algorithm::solve() { return groups().solve(); }

std::vector<std::string> NEW_algorithm::empty_group_names() const
{
  std::vector<std::string> names;
  for (int j = 0; j < p; ++j) {
    const bool upper = upper_count[j] == 0, lower = lower_count[j] == 0;
    if (upper || lower)
      names.push_back((upper && lower ? "both groups" : upper ? "the upper group" : "the lower group") +
                      std::string(" of ") + empty_groups.column(j));
  }
  return names;
}

std::vector<double> NEW_algorithm::Execute()
{
  select_and_average();
  if (empty_groups.explained) {
    if (const std::vector<std::string> empty = empty_group_names(); !empty.empty()) {
      *messages << "new: no estimate: ";
      if (r == 0) {
        *messages << "its groups have (n/2)/p = 0 rows, " << n << (n == 1 ? " row being" : " rows being")
                  << " fewer than 2p = " << 2 * p << "\n";
      } else {
        for (std::size_t g = 0; g < empty.size(); ++g) *messages << (g == 0 ? "" : ", ") << empty[g];
        const bool several = empty.size() > 1 || empty[0].rfind("both", 0) == 0;
        *messages << (several ? " are" : " is")
                  << " empty (values tie at the cuts, and a tied value joins its cut's group whole)\n";
      }
      // The groups are still scaled, for the errors, but without the study's message.
      std::ostream nowhere(nullptr);
      groups().compute(nowhere);
      return no_estimate(p);
    }
  }
  compute();
  return solve();
}

coefficient_errors NEW_algorithm::standard_errors(const std::vector<double>& beta)
{
  return groups().standard_errors(beta);
}

int NEW_algorithm::rows_used() const
{
  int groups = 0;
  for (int j = 0; j < p; ++j) groups += (upper_count[j] != 0) + (lower_count[j] != 0);
  return groups;
}
