#include "select.h"

#include <cmath>
#include <limits>

sample_window floyd_rivest_sample_window(std::int64_t left, std::int64_t right, std::int64_t k)
{
  const std::int64_t n = right - left + 1;
  const std::int64_t i = k - left + 1;
  const double dn = static_cast<double>(n);
  const double z = std::log(dn);
  const double s = 0.5 * std::exp((z + z) / 3.0);
  double sd = 0.5 * std::sqrt(((z * s) * (dn - s)) / dn);
  if (i < n / 2) sd = -sd;
  const double dk = static_cast<double>(k);
  const auto new_left = static_cast<std::int64_t>((dk - (static_cast<double>(i) * s) / dn) + sd);
  const auto new_right = static_cast<std::int64_t>((dk + (static_cast<double>(n - i) * s) / dn) + sd);
  return {std::max(left, new_left), std::min(right, new_right)};
}

void select_nth(double* begin, double* mid, double* end)
{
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
  if (count < 2 * r - 1) r = (count + 1) / 2;
  select_nth(buffer, buffer + (count - r), buffer + count);
  const double upper = buffer[count - r];
  select_nth(buffer, buffer + (r - 1), buffer + (count - r));
  return {upper, buffer[r - 1]};
}
