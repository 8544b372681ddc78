#include "numerics/random.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <thread>

rand_stream& process_stream()
{
  static rand_stream stream;  // the never-seeded state
  return stream;
}

void seed_rand(unsigned seed)
{
  std::srand(seed);
  process_stream() = rand_stream(seed);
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
  if (state_ == 0) state_ = 1;
}

double minimal_standard::uniform()
{
  const std::uint64_t x1 = step();
  const std::uint64_t x2 = step();
  // 4.6116860098374533e18 is the double nearest to 2147483646^2.
  const double u = (static_cast<double>(x2 - 1) * 2147483646.0 + static_cast<double>(x1 - 1)) /
                   4.6116860098374533e18;
  return u >= 1.0 ? std::nextafter(1.0, 0.0) : u;
}

void minimal_standard::advance(std::uint64_t steps)
{
  std::uint64_t factor = 16807;  // 16807^(2^b) mod the modulus for bit b of steps
  std::uint64_t multiplier = 1;  // 16807^(the bits of steps below b)
  for (; steps != 0; steps >>= 1) {
    if (steps & 1) multiplier = multiplier * factor % modulus;
    factor = factor * factor % modulus;
  }
  state_ = state_ * multiplier % modulus;
}

polar_normal_sequence::polar_normal_sequence(std::uint64_t seed, int threads)
    : source_(seed), threads_(std::max(threads, 1))
{
}

void polar_normal_sequence::fill(double* out, std::size_t count)
{
  const std::size_t taken = std::min(count, ready_.size() - ready_from_);
  std::copy_n(ready_.begin() + static_cast<std::ptrdiff_t>(ready_from_), taken, out);
  ready_from_ += taken;
  std::size_t filled = taken;

  constexpr std::uint64_t attempts_per_round = std::uint64_t{1} << 19;  // about 6.6 MB of deviates
  constexpr std::uint64_t attempts_per_thread = std::uint64_t{1} << 15;  // less is not worth a thread
  while (filled < count) {
    // An attempt is accepted with probability pi/4: ask for the expected number of
    // attempts and a margin of several standard deviations, so that one round
    // nearly always suffices.
    const double pairs = static_cast<double>((count - filled + 1) / 2);
    const auto wanted = static_cast<std::uint64_t>(pairs / 0.785 + 4.0 * std::sqrt(pairs) + 16.0);
    const std::uint64_t attempts = std::min(wanted, attempts_per_round);
    const int workers =
        static_cast<int>(std::clamp<std::uint64_t>(attempts / attempts_per_thread, 1, static_cast<std::uint64_t>(threads_)));

    // Worker w makes attempts [start[w], start[w+1]) into made[w], whose room is
    // reserved here, so that no worker allocates.
    std::vector<std::uint64_t> start(static_cast<std::size_t>(workers) + 1);
    std::vector<std::vector<double>> made(static_cast<std::size_t>(workers));
    for (int w = 0; w <= workers; ++w)
      start[w] = attempts * static_cast<std::uint64_t>(w) / static_cast<std::uint64_t>(workers);
    for (int w = 0; w < workers; ++w) made[w].reserve(2 * (start[w + 1] - start[w]));
    auto make = [&](int w) {
      minimal_standard source = source_;
      source.advance(4 * start[w]);
      std::vector<double>& values = made[static_cast<std::size_t>(w)];
      for (std::uint64_t a = start[w]; a < start[w + 1]; ++a) {
        double v_m, u_m;
        if (polar_attempt(source, v_m, u_m)) {
          values.push_back(v_m);
          values.push_back(u_m);
        }
      }
    };
    {
      std::vector<std::jthread> helpers;
      for (int w = 1; w < workers; ++w) helpers.emplace_back(make, w);
      make(0);
    }
    source_.advance(4 * attempts);

    ready_.clear();
    ready_from_ = 0;
    for (const std::vector<double>& values : made) {
      const std::size_t used = std::min(values.size(), count - filled);
      std::copy_n(values.begin(), used, out + filled);
      filled += used;
      ready_.insert(ready_.end(), values.begin() + static_cast<std::ptrdiff_t>(used), values.end());
    }
  }
}
