#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "numerics/additive_feedback.h"

// ---- The process-wide stream -------------------------------------------------
// Every shuffle and random sign of the system draws from the C library's rand()
// sequence, through this one function. The study never seeds it, so every run sees
// the same sequence; only tests restart it, with seed_rand (which restarts rand()
// itself too). Where the build has found the in-process generator equal to rand(),
// the draws come from it and take no lock.
#ifdef STUDY_INPROCESS_RAND
extern additive_feedback_generator shared_rand_stream;
inline int draw_rand() { return shared_rand_stream.next(); }
inline void seed_rand(unsigned seed)
{
  std::srand(seed);
  shared_rand_stream.reseed(seed);
}
#else
inline int draw_rand() { return std::rand(); }
inline void seed_rand(unsigned seed) { std::srand(seed); }
#endif

// The shuffle rule used with the stream everywhere: for i = 1 .. size-1 in increasing
// order, draw once, j = draw mod (i+1), and exchange entries i and j when j != i.
// It makes exactly size-1 draws (none when size <= 1) and works on any indexable
// sequence, packed flags included. The draws do not depend on the entries, so they
// are made a few indices ahead of the exchanges, and for a contiguous sequence the
// entry each exchange will touch is fetched into cache meanwhile.
template <class Sequence>
void shuffle_with_rand(Sequence& entries)
{
  const int size = static_cast<int>(entries.size());
  constexpr int lookahead = 32;  // a power of two
  int partner[lookahead];
  int drawn = 1;  // the next index whose partner is not drawn yet
  auto draw_through = [&](int last) {
    for (; drawn <= last && drawn < size; ++drawn) {
      const int j = draw_rand() % (drawn + 1);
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

// 0, 1, ..., n-1 shuffled with the rule above (n-1 draws).
std::vector<int> shuffled_indices(int n);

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
    state_ = (16807 * state_) % modulus;
    return state_;
  }

  // Uniform deviate in [0, 1) from two steps x1, x2:
  // ((x2 - 1) * 2147483646 + (x1 - 1)) / 2147483646^2, in doubles, capped below 1.
  double uniform();

  std::uint64_t state() const { return state_; }

 private:
  std::uint64_t state_;
};

// Standard normal deviates by the Marsaglia polar method with a one-value cache:
// each accepted pair yields v*m now and u*m on the next call.
class polar_normal {
 public:
  double next(minimal_standard& uniform_source);

 private:
  bool has_cached_ = false;
  double cached_ = 0.0;
};
