#pragma once

#include <cstdint>

// A clock as a count of nanoseconds. Passed as a parameter wherever time is read,
// so that tests can pin it; the study uses the two clocks below.
using nanosecond_clock = std::int64_t (*)();

// Nanoseconds since the Unix epoch: the source of every clock seed.
std::int64_t wall_clock_ns();

// Nanoseconds on a clock that never steps backwards: the source of every duration.
std::int64_t monotonic_clock_ns();
