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

  constexpr std::uint64_t attempts_per_round = std::uint64_t{1} << 20;  // about 13 MB of deviates
  constexpr std::uint64_t attempts_per_thread = std::uint64_t{1} << 15;  // less is not worth a thread
  while (filled < count) {
    // An attempt is accepted with probability pi/4: ask for the expected number of
    // attempts and a margin of several standard deviations, so that one round
    // nearly always suffices.
    const double pairs = static_cast<double>((count - filled + 1) / 2);
    const auto wanted = static_cast<std::uint64_t>(pairs / 0.785 + 4.0 * std::sqrt(pairs) + 16.0);
    const std::uint64_t attempts = std::min(wanted, attempts_per_round);

    // Share s makes its attempts [first, last) into made[2 first ..] and then counts
    // them into made_count[s]; afterwards each share is copied to its place. The
    // array is allocated here, so that no worker allocates, and the workers write
    // nothing else that is shared.
    const std::size_t shares = share_count(attempts, threads_, attempts_per_thread);
    const std::unique_ptr<double[]> made(new double[2 * attempts]);
    std::vector<std::size_t> made_count(shares);
    run_in_shares(attempts, threads_, attempts_per_thread, [&](std::size_t s, std::size_t first, std::size_t last) {
      minimal_standard source = source_;
      source.advance(4 * first);
      double* values = made.get() + 2 * first;
      double* end = values;
      for (std::size_t a = first; a < last; ++a)
        if (polar_attempt(source, end[0], end[1])) end += 2;
      made_count[s] = static_cast<std::size_t>(end - values);
    });
    source_.advance(4 * attempts);

    std::vector<std::size_t> place(shares + 1, filled);  // share s's values go to out[place[s] .. place[s+1]-1]
    for (std::size_t s = 0; s < shares; ++s) place[s + 1] = std::min(count, place[s] + made_count[s]);
    auto share_values = [&](std::size_t s) { return made.get() + 2 * share_start(attempts, shares, s); };
    run_in_shares(shares, threads_, 1, [&](std::size_t, std::size_t first, std::size_t last) {
      for (std::size_t s = first; s < last; ++s) std::copy_n(share_values(s), place[s + 1] - place[s], out + place[s]);
    });
    ready_.clear();
    ready_from_ = 0;
    for (std::size_t s = 0; s < shares; ++s)
      ready_.insert(ready_.end(), share_values(s) + (place[s + 1] - place[s]), share_values(s) + made_count[s]);
    filled = place[shares];
  }
}
