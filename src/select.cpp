/*
 * Selects order statistics in place and uses them to pick the rows with extreme predictor values,
 * one column after another. The constructor stores the predictors by column behind a work buffer.
 * For each column, select takes two cuts from the buffered candidates, assigns the rows at or
 * beyond them to a group, and in the same scan gathers the next column's values from the rows that
 * remain.
 */
#include "select.h"

#include <cmath>
#include <limits>

sample_window floyd_rivest_sample_window(std::int64_t left, std::int64_t right, std::int64_t k)
{
  const std::int64_t n = right - left + 1;
  const std::int64_t i = k - left + 1;
  const double dn = static_cast<double>(n);
  const double z = std::log(dn);
  // This is half of n^(2/3). For left = 0, right = 999 and k = 500, s is 50 and sd about 9.06, so
  // the window is 484..534.
  const double s = 0.5 * std::exp((z + z) / 3.0);
  double sd = 0.5 * std::sqrt(((z * s) * (dn - s)) / dn);
  // For k in the lower half the window moves left, so the pivot tends to land just above the
  // wanted value and the larger upper part drops out.
  if (i < n / 2) sd = -sd;
  const double dk = static_cast<double>(k);
  const auto new_left = static_cast<std::int64_t>((dk - (static_cast<double>(i) * s) / dn) + sd);
  const auto new_right = static_cast<std::int64_t>((dk + (static_cast<double>(n - i) * s) / dn) + sd);
  return {std::max(left, new_left), std::min(right, new_right)};
}

void select_nth(double* begin, double* mid, double* end)
{
  // Position end holds no value, so the loop must not take a pivot there.
  if (mid == end) return;
  std::less<double> less;
  floyd_rivest_select_loop(begin, 0, (end - begin) - 1, mid - begin, less);
}

column_cuts extreme_cuts(double* buffer, int count, int r)
{
  if (count == 0 || r <= 0) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    return {none, none};
  }
  // Five candidates with r = 4 give r = 3, and both cuts are then the median.
  if (count < 2 * r - 1) r = (count + 1) / 2;
  select_nth(buffer, buffer + (count - r), buffer + count);
  const double upper = buffer[count - r];
  // Nothing before `upper` is greater than it, so the r-th smallest is sought only there. With
  // count = 2r - 1 this range ends at r - 1, the call does nothing, and both cuts are the same
  // value.
  select_nth(buffer, buffer + (r - 1), buffer + (count - r));
  return {upper, buffer[r - 1]};
}

extreme_value_columns::extreme_value_columns(const double* X, int stride, int n, int p)
    : rows_(static_cast<std::size_t>(n > 0 ? n : 0)),
      p_(p),
      storage_(std::make_unique_for_overwrite<double[]>(rows_ * (p > 0 ? p + 1 : 1))),
      buffer_(storage_.get()),
      columns_(storage_.get() + rows_)
{
  for (std::size_t q = 0; q < rows_; ++q) {
    const double* row = X + q * stride;
    for (int j = 0; j < p; ++j) columns_[j * rows_ + q] = row[j];
  }
}

void extreme_value_columns::select(std::vector<bool>& selected, int r, std::vector<double>& upper,
                                   std::vector<double>& lower, std::vector<int>& group_of)
{
  if (p_ < 1) return;
  const std::size_t rows = rows_;
  double* const buffer = buffer_;
  int* const group = group_of.data();
  // One byte per row during the passes (1 while the row is a candidate); the packed
  // flags are written back at the end.
  std::vector<unsigned char> candidate(rows);
  for (std::size_t q = 0; q < rows; ++q) candidate[q] = !selected[q];
  unsigned char* const open = candidate.data();

  int count = 0;
  const double* first = column(0);
  for (std::size_t q = 0; q < rows; ++q)
    if (open[q]) buffer[count++] = first[q];
  for (int j = 0; j < p_; ++j) {
    const column_cuts cuts = extreme_cuts(buffer, count, r);
    upper[j] = cuts.upper;
    lower[j] = cuts.lower;
    const double* values = column(j);
    // After the last column nothing is gathered; the writes then go to the buffer
    // from the column itself and are never read.
    const double* next_values = j + 1 < p_ ? column(j + 1) : values;
    const int upper_group = j;
    const int lower_group = p_ + j;
    int next = 0;
    for (std::size_t q = 0; q < rows; ++q) {
      const bool is_candidate = open[q];
      const double v = values[q];
      const bool to_upper = is_candidate & (v >= cuts.upper);
      // A value that meets both cuts goes to the upper group only.
      const bool to_lower = is_candidate & !to_upper & (v <= cuts.lower);
      group[q] = to_upper ? upper_group : (to_lower ? lower_group : group[q]);
      const bool stays = is_candidate & !to_upper & !to_lower;
      open[q] = stays;
      // Written for every row but kept only if next advances. Since next never exceeds q, the
      // write stays inside the buffer.
      buffer[next] = next_values[q];
      next += stays;
    }
    count = next;
  }
  for (std::size_t q = 0; q < rows; ++q)
    if (!open[q]) selected[q] = true;
}
