/*
 * Reads the system and steady clocks as nanosecond counts; only differences between steady
 * readings carry meaning.
 */
#include "numerics/clock.h"

#include <chrono>

std::int64_t wall_clock_ns()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t monotonic_clock_ns()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
