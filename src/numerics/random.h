#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "numerics/additive_feedback.h"
#include "numerics/shares.h"

// ---- The shared stream --------------------------------------------------------
// Every shuffle and random sign of the system draws from the C library's rand()
// sequence, through a rand_stream handed to it. The study never seeds it (the
// sequence of seed 1), so every run sees the same values.
//
// Where the build has found the in-process generator equal to rand(), a stream is a
// value of its own: copies draw independently and take no lock, and advance jumps
// ahead in logarithmic time, so that a worker can start replication r at its place in
// the sequence. Elsewhere every stream draws from rand() itself: constructing one with
// a seed restarts rand() with srand, there is one sequence for all of them, and
// advance has to step through the draws.
class rand_stream {
 public:
#ifdef STUDY_INPROCESS_RAND
  static constexpr bool positionable = true;
  constexpr explicit rand_stream(unsigned seed = 1) : generator_(seed) {}
  int next()
  {
    ++drawn_;
    return generator_.next();
  }
  void advance(std::uint64_t draws)
  {
    generator_.advance(draws);
    drawn_ += draws;
  }
#else
  static constexpr bool positionable = false;
  rand_stream() = default;  // rand() from where it stands: its never-seeded start, unless restarted
  explicit rand_stream(unsigned seed) { std::srand(seed); }
  int next()
  {
    ++drawn_;
    return std::rand();
  }
  void advance(std::uint64_t draws)
  {
    for (std::uint64_t d = 0; d < draws; ++d) next();
  }
#endif

  // Draws made since the stream was seeded, advances included.
  std::uint64_t drawn() const { return drawn_; }

 private:
#ifdef STUDY_INPROCESS_RAND
  additive_feedback_generator generator_;
#endif
  std::uint64_t drawn_ = 0;
};

// The stream of a caller that names none: the process-wide one, never seeded. Tests
// restart it with seed_rand, which restarts rand() itself too (inline, so that only
// its callers name srand: the library seeds no process-wide state of the C library).
rand_stream& process_stream();
inline int draw_rand() { return process_stream().next(); }
inline void seed_rand(unsigned seed)
{
  std::srand(seed);
  process_stream() = rand_stream(seed);
}

// The shuffle rule used with the stream everywhere: for i = 1 .. size-1 in increasing
// order, draw once, j = draw mod (i+1), and exchange entries i and j when j != i.
// It makes exactly size-1 draws (none when size <= 1) and works on any indexable
// sequence, packed flags included. The draws do not depend on the entries, so they
// are made a few indices ahead of the exchanges, and for a contiguous sequence the
// entry each exchange will touch is fetched into cache meanwhile.
template <class Sequence>
void shuffle_with_rand(Sequence& entries, rand_stream& stream = process_stream())
{
  const int size = static_cast<int>(entries.size());
  constexpr int lookahead = 32;  // a power of two
  int partner[lookahead];
  int drawn = 1;  // the next index whose partner is not drawn yet
  auto draw_through = [&](int last) {
    for (; drawn <= last && drawn < size; ++drawn) {
      const int j = stream.next() % (drawn + 1);
      partner[drawn & (lookahead - 1)] = j;
      if constexpr (requires { entries.data(); }) __builtin_prefetch(entries.data() + j, 1);
    }
  };
  draw_through(lookahead - 1);
  for (int i = 1; i < size; ++i) {
    const int j = partner[i & (lookahead - 1)];
    draw_through(i + lookahead - 1);
    if (j != i) {
      const typename Sequence::value_type held = entries[i];
      entries[i] = entries[j];
      entries[j] = held;
    }
  }
}

// The draws of the rule on a sequence of `size` entries.
constexpr std::uint64_t shuffle_draws(std::int64_t size) { return size > 1 ? static_cast<std::uint64_t>(size - 1) : 0; }

// 0, 1, ..., n-1 shuffled with the rule above (n-1 draws).
std::vector<int> shuffled_indices(int n, rand_stream& stream = process_stream());

// ---- The private clock-seeded generator -------------------------------------
// Minimal-standard linear congruential generator: multiplier 16807, increment 0,
// modulus 2^31 - 1. Each user (response regeneration, every leverage fit, every
// synthetic generator call) seeds its own from a clock reading.
class minimal_standard {
 public:
  static constexpr std::uint64_t modulus = 2147483647;

  // Only the low 32 bits of `seed` count; they are reduced modulo 2^31 - 1, and a
  // zero state becomes 1. A clock reading in nanoseconds is the usual seed.
  explicit minimal_standard(std::uint64_t seed);

  // state <- 16807 * state mod (2^31 - 1); returns the new state, in 1 .. 2^31 - 2.
  std::uint64_t step()
  {
    // 16807 * state < 2^46, and 2^31 = 1 mod (2^31 - 1): fold the high bits onto the
    // low 31, which leaves a value below 2 (2^31 - 1), then subtract the modulus once
    // if needed. The same value as the remainder, without a division.
    const std::uint64_t product = 16807 * state_;
    std::uint64_t folded = (product & modulus) + (product >> 31);
    if (folded >= modulus) folded -= modulus;
    state_ = folded;
    return state_;
  }

  // Uniform deviate in [0, 1) from two steps x1, x2:
  // ((x2 - 1) * 2147483646 + (x1 - 1)) / 2147483646^2, in doubles, capped below 1.
  double uniform();

  // Moves the state `steps` steps on at once: multiplies it by 16807^steps mod
  // (2^31 - 1), found by repeated squaring.
  void advance(std::uint64_t steps);
  // The steps one uniform deviate takes.
  static constexpr std::uint64_t steps_a_uniform = 2;

  std::uint64_t state() const { return state_; }

 private:
  std::uint64_t state_;
};

// ---- The newer methods' own generator -----------------------------------------
// splitmix64: a 64-bit state advanced by a fixed odd constant and mixed into each
// output. Every fit of a method that draws neither from the shared stream nor from
// the minimal-standard generator seeds one of these from its seed, so that adding or
// removing such a method changes no other method's draws.
class splitmix64 {
 public:
  explicit splitmix64(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next()
  {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

  // Uniform in [0, 1): the top 53 bits of one output.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

  // Uniform in 0 .. bound-1 exactly (bound >= 1): the high half of a 32 x 32-bit
  // product, drawing again in the rare case that would favour some values.
  std::uint32_t below(std::uint32_t bound)
  {
    std::uint64_t product = (next() >> 32) * bound;
    if (static_cast<std::uint32_t>(product) < bound) {
      const std::uint32_t threshold = static_cast<std::uint32_t>(-bound) % bound;
      while (static_cast<std::uint32_t>(product) < threshold) product = (next() >> 32) * bound;
    }
    return static_cast<std::uint32_t>(product >> 32);
  }

  // A fair coin: the top bit of one output.
  bool coin() { return (next() >> 63) != 0; }

  // Moves the state `steps` outputs on at once.
  void advance(std::uint64_t steps) { state_ += steps * 0x9e3779b97f4a7c15ULL; }
  // The outputs one uniform deviate takes.
  static constexpr std::uint64_t steps_a_uniform = 1;

 private:
  std::uint64_t state_;
};

// One attempt of the Marsaglia polar method on two uniforms u, v mapped to [-1, 1):
// when r = u^2 + v^2 falls in (0, 1], sets first = v*m and second = u*m with
// m = sqrt(-2 log(r) / r) and returns true; otherwise returns false.
template <class Uniform>
[[gnu::always_inline]] inline bool polar_attempt(Uniform& uniform_source, double& first, double& second)
{
  const double u = 2.0 * uniform_source.uniform() - 1.0;
  const double v = 2.0 * uniform_source.uniform() - 1.0;
  const double r = u * u + v * v;
  if (r > 1.0 || r == 0.0) return false;
  const double m = std::sqrt((std::log(r) * -2.0) / r);
  first = v * m;
  second = u * m;
  return true;
}

// Standard normal deviates by the polar method with a one-value cache: each accepted
// pair yields v*m now and u*m on the next call. `Uniform` is any generator with
// uniform() in [0, 1).
class polar_normal {
 public:
  template <class Uniform>
  double next(Uniform& uniform_source);

 private:
  bool has_cached_ = false;
  double cached_ = 0.0;
};

template <class Uniform>
double polar_normal::next(Uniform& uniform_source)
{
  if (has_cached_) {
    has_cached_ = false;
    return cached_;
  }
  double first;
  while (!polar_attempt(uniform_source, first, cached_)) {
  }
  has_cached_ = true;
  return first;
}

// The deviates that polar_normal draws from a generator, in the same order and with
// the same bits, made on up to `threads` threads. Every attempt takes the same number
// of steps of the generator (two uniforms), so each thread starts its share of the
// attempts from a generator jumped ahead to it, and the accepted pairs are joined in
// attempt order. `Generator` has uniform(), advance(steps) and steps_a_uniform.
template <class Generator>
class polar_normal_stream {
 public:
  polar_normal_stream(Generator source, int threads) : source_(source), threads_(threads > 1 ? threads : 1) {}

  // Writes the next `count` deviates to out[0 .. count-1].
  void fill(double* out, std::size_t count);

 private:
  Generator source_;           // at the first step of the next attempt
  std::vector<double> ready_;  // deviates made but not handed out yet, in order
  std::size_t ready_from_ = 0;
  int threads_;
};

// Made once, with the generator's steps, in random.cpp.
extern template class polar_normal_stream<minimal_standard>;

// The deviates that polar_normal draws from minimal_standard(seed).
class polar_normal_sequence : public polar_normal_stream<minimal_standard> {
 public:
  polar_normal_sequence(std::uint64_t seed, int threads) : polar_normal_stream(minimal_standard(seed), threads) {}
};

template <class Generator>
void polar_normal_stream<Generator>::fill(double* out, std::size_t count)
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
    constexpr std::uint64_t steps_an_attempt = 2 * Generator::steps_a_uniform;
    run_in_shares(attempts, threads_, attempts_per_thread, [&](std::size_t s, std::size_t first, std::size_t last) {
      Generator source = source_;
      source.advance(steps_an_attempt * first);
      double* values = made.get() + 2 * first;
      double* end = values;
      for (std::size_t a = first; a < last; ++a)
        if (polar_attempt(source, end[0], end[1])) end += 2;
      made_count[s] = static_cast<std::size_t>(end - values);
    });
    source_.advance(steps_an_attempt * attempts);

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
