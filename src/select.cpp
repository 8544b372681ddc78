#include "select.h"

#include <limits>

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
