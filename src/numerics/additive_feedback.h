#pragma once

#include <cstdint>

// The additive lagged-Fibonacci generator behind the C library's rand() on glibc
// (31 words of state, lags 31 and 3, output the sum shifted right by one), seeded
// the way srand seeds it. Kept in-process it gives the same sequence without the
// library's lock on every call; the build uses it only where a configure-time check
// has found it equal to rand() itself.
class additive_feedback_generator {
 public:
  constexpr explicit additive_feedback_generator(unsigned seed = 1) { reseed(seed); }

  constexpr void reseed(unsigned seed)
  {
    if (seed == 0) seed = 1;
    std::int64_t word = static_cast<std::int32_t>(seed);
    state_[0] = static_cast<std::uint32_t>(word);
    for (int i = 1; i < degree; ++i) {
      // 16807 * word mod (2^31 - 1) without overflowing 31 bits.
      const std::int64_t hi = word / 127773;
      const std::int64_t lo = word % 127773;
      word = 16807 * lo - 2836 * hi;
      if (word < 0) word += 2147483647;
      state_[i] = static_cast<std::uint32_t>(word);
    }
    front_ = separation;
    rear_ = 0;
    for (int i = 0; i < 10 * degree; ++i) next();
  }

  constexpr int next()
  {
    const std::uint32_t value = state_[front_] += state_[rear_];
    if (++front_ == degree) front_ = 0;
    if (++rear_ == degree) rear_ = 0;
    return static_cast<int>(value >> 1);
  }

 private:
  static constexpr int degree = 31;
  static constexpr int separation = 3;
  std::uint32_t state_[degree] = {};
  int front_ = 0;
  int rear_ = 0;
};
