#pragma once

#include <array>
#include <bit>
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

  // The state after `draws` more calls of next, in O(log draws) arithmetic on
  // polynomials: the words obey s[t+31] = s[t+28] + s[t] (mod 2^32), so with
  // x^(draws+j) mod (x^31 - x^28 - 1) = sum_i c_i x^i, word j of the new window is
  // sum_i c_i s[i] over the current window s[0..30].
  constexpr void advance(std::uint64_t draws)
  {
    if (draws == 0) return;
    polynomial power{};
    power[0] = 1;
    for (int bit = 63 - std::countl_zero(draws); bit >= 0; --bit) {
      power = multiply(power, power);
      if ((draws >> bit) & 1) power = times_x(power);
    }
    std::uint32_t window[degree] = {};
    for (int i = 0; i < degree; ++i) window[i] = state_[(front_ + i) % degree];
    std::uint32_t ahead[degree] = {};
    for (int j = 0; j < degree; ++j) {
      std::uint32_t word = 0;
      for (int i = 0; i < degree; ++i) word += power[i] * window[i];
      ahead[j] = word;
      power = times_x(power);
    }
    for (int i = 0; i < degree; ++i) state_[i] = ahead[i];
    front_ = 0;
    rear_ = degree - separation;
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

  // A polynomial of degree below 31 with coefficients modulo 2^32, reduced modulo the
  // recurrence's characteristic polynomial x^31 - x^28 - 1.
  using polynomial = std::array<std::uint32_t, degree>;

  // Folds the coefficients of degree 31 and above: x^d = x^(d-3) + x^(d-31).
  static constexpr polynomial reduce(std::array<std::uint32_t, 2 * degree - 1>& wide)
  {
    for (int d = 2 * degree - 2; d >= degree; --d) {
      wide[d - separation] += wide[d];
      wide[d - degree] += wide[d];
    }
    polynomial out{};
    for (int i = 0; i < degree; ++i) out[i] = wide[i];
    return out;
  }

  static constexpr polynomial multiply(const polynomial& a, const polynomial& b)
  {
    std::array<std::uint32_t, 2 * degree - 1> wide{};
    for (int i = 0; i < degree; ++i)
      for (int j = 0; j < degree; ++j) wide[i + j] += a[i] * b[j];
    return reduce(wide);
  }

  static constexpr polynomial times_x(const polynomial& a)
  {
    std::array<std::uint32_t, 2 * degree - 1> wide{};
    for (int i = 0; i < degree; ++i) wide[i + 1] = a[i];
    return reduce(wide);
  }
  std::uint32_t state_[degree] = {};
  int front_ = 0;
  int rear_ = 0;
};
