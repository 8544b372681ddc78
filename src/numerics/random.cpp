/*
 * Holds the process-wide stream, built on first use and handed out by reference so that its
 * callers advance one shared state, with the out-of-line parts of the minimal-standard generator.
 */
#include "numerics/random.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>

#include "numerics/shares.h"

rand_stream& process_stream()
{
  static rand_stream stream;  // the never-seeded state
  return stream;
}


std::vector<int> shuffled_indices(int n, rand_stream& stream)
{
  std::vector<int> indices(n > 0 ? n : 0);
  std::iota(indices.begin(), indices.end(), 0);
  shuffle_with_rand(indices, stream);
  return indices;
}

minimal_standard::minimal_standard(std::uint64_t seed)
    : state_(static_cast<std::uint32_t>(seed) % modulus)
{
  // Zero is a fixed point of the multiplication: every later step would return 0.
  if (state_ == 0) state_ = 1;
}

double minimal_standard::uniform()
{
  const std::uint64_t x1 = step();
  const std::uint64_t x2 = step();
  // 4.6116860098374533e18 is the double nearest to 2147483646^2.
  const double u = (static_cast<double>(x2 - 1) * 2147483646.0 + static_cast<double>(x1 - 1)) /
                   4.6116860098374533e18;
  // With both steps at 2147483646 the quotient is 1 - 1/2147483646^2, which rounds to 1.0.
  return u >= 1.0 ? std::nextafter(1.0, 0.0) : u;
}

void minimal_standard::advance(std::uint64_t steps)
{
  std::uint64_t factor = 16807;  // 16807^(2^b) mod the modulus for bit b of steps
  std::uint64_t multiplier = 1;  // 16807^(the bits of steps below b)
  for (; steps != 0; steps >>= 1) {
    // Both factors stay below 2^31, so no product overflows; 5 steps multiply in 16807^1 and
    // 16807^4.
    if (steps & 1) multiplier = multiplier * factor % modulus;
    factor = factor * factor % modulus;
  }
  state_ = state_ * multiplier % modulus;
}

template class polar_normal_stream<minimal_standard>;
