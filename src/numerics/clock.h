#pragma once

#include <cstdint>
#include <optional>

// A clock as a count of nanoseconds. Passed as a parameter wherever time is read,
// so that tests can pin it; the study uses the two clocks below.
using nanosecond_clock = std::int64_t (*)();

// Nanoseconds since the Unix epoch: the source of every clock seed.
std::int64_t wall_clock_ns();

// Nanoseconds on a clock that never steps backwards: the source of every duration.
std::int64_t monotonic_clock_ns();

// Where a private generator's seed comes from: a clock read at the moment of use,
// or a fixed value that pins it.
class seed_source {
 public:
  seed_source(nanosecond_clock clock = wall_clock_ns) : clock_(clock) {}
  static seed_source fixed(std::uint64_t seed)
  {
    seed_source source;
    source.fixed_ = seed;
    return source;
  }
  std::uint64_t operator()() const { return fixed_ ? *fixed_ : static_cast<std::uint64_t>(clock_()); }

 private:
  nanosecond_clock clock_;
  std::optional<std::uint64_t> fixed_;
};
