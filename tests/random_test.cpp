/*
 * Pins down the random number generators bit for bit, because seeded results depend on the exact
 * sequence and on how many values are drawn. The tests compare each generator with a direct
 * calculation, with the C library's rand, or with a second copy moved by another route. Jumping
 * ahead must equal stepping, and the threaded normal stream must give the values of the
 * one-at-a-time generator.
 */
#include "numerics/random.h"

#include <gtest/gtest.h>

#include <cmath>

#include "test_support.h"

using test_support::draws_made_by;

TEST(MinimalStandard, ReachesThePublishedCheckValueAtTheTenThousandthStep)
{
  // Ten thousand chained steps from 1 would expose a wrong multiplier or modulus, as any early
  // error carries through to the end.
  minimal_standard generator(1);
  std::uint64_t value = 0;
  for (int i = 0; i < 10000; ++i) value = generator.step();
  EXPECT_EQ(value, 1043618065u);
}

TEST(MinimalStandard, SeedRuleUsesTheLow32BitsModuloTheModulusAndMapsZeroToOne)
{
  struct seed_case {
    std::uint64_t clock;
    std::uint64_t state;
  };
  // The order of the two reductions matters: 2^32 + 5 is first cut to 5, whereas taking the
  // modulus of the full number would give 7. Zero has to become 1 because a multiplicative
  // generator never leaves zero.
  const seed_case cases[] = {
      {0, 1},
      {2147483647, 1},
      {2 * 2147483647ULL, 1},  // still below 2^32
      {2147483648ULL, 1},
      {4294967295ULL, 1},  // 2^32 - 1 = 2 * (2^31 - 1) + 1
      {(1ULL << 32) + 5, 5},
      {1766400000123456789ULL, static_cast<std::uint32_t>(1766400000123456789ULL) % 2147483647ULL},
  };
  for (const seed_case& c : cases) EXPECT_EQ(minimal_standard(c.clock).state(), c.state) << c.clock;
}

TEST(MinimalStandard, UniformCombinesTwoStepsAndStaysBelowOne)
{
  minimal_standard generator(42);
  minimal_standard copy(42);
  // The first step supplies the low digit and the second the high digit of a number in base
  // 2147483646; dividing by that base squared brings it below one.
  const std::uint64_t x1 = copy.step();
  const std::uint64_t x2 = copy.step();
  const double expected =
      (static_cast<double>(x2 - 1) * 2147483646.0 + static_cast<double>(x1 - 1)) / 4.6116860098374533e18;
  EXPECT_EQ(generator.uniform(), expected);

  for (int i = 0; i < 1000; ++i) EXPECT_LT(generator.uniform(), 1.0);
}

TEST(PolarNormal, EachAcceptedPairServesTwoCallsVFirst)
{
  minimal_standard a(99);
  polar_normal normal;
  const double first = normal.next(a);
  const double second = normal.next(a);

  minimal_standard b(99);
  double u, v, r;
  // Repeats the method by hand with u drawn before v. Pairs outside the unit circle are rejected,
  // and so is r = 0, where the logarithm and the division would fail.
  do {
    u = 2.0 * b.uniform() - 1.0;
    v = 2.0 * b.uniform() - 1.0;
    r = u * u + v * v;
  } while (r > 1.0 || r == 0.0);
  const double m = std::sqrt((std::log(r) * -2.0) / r);
  EXPECT_EQ(first, v * m);
  EXPECT_EQ(second, u * m);
  // Equal states show that the second call returned the stored deviate without drawing again.
  EXPECT_EQ(a.state(), b.state());
}

TEST(Shuffle, DrawsOncePerIndexAfterTheFirst)
{
  struct draw_case {
    int size;
    long long draws;
  };
  // Index 0 has nothing to swap with, so a size of 10 costs 9 draws, and sizes 0 and 1 cost none.
  // The draw counts of a replication rest on this.
  const draw_case cases[] = {{0, 0}, {1, 0}, {2, 1}, {10, 9}, {1000, 999}};
  for (const draw_case& c : cases)
    EXPECT_EQ(draws_made_by([&] { shuffled_indices(c.size); }), c.draws) << c.size;
}

TEST(Shuffle, FollowsTheModuloRuleAndGivesAPermutation)
{
  seed_rand(5);
  const std::vector<int> shuffled = shuffled_indices(50);
  // Seeding has to reach the C library's rand as well, since the expected permutation draws from
  // it directly.
  seed_rand(5);
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[i] = i;
  for (int i = 1; i < 50; ++i) {
    // j lies between 0 and i inclusive, so an element may stay in place; the draw is spent even
    // then.
    const int j = std::rand() % (i + 1);
    if (j != i) std::swap(expected[i], expected[j]);
  }
  EXPECT_EQ(shuffled, expected);
}

TEST(SharedStream, InProcessGeneratorEqualsTheCLibraryRandOverTenMillionValues)
{
#ifndef STUDY_INPROCESS_RAND
  GTEST_SKIP() << "this build draws from rand() itself";
#endif
  for (unsigned seed : {1u, 7u, 123456789u}) {
    std::srand(seed);
    additive_feedback_generator generator(seed);
    // Both sides advance together, one draw each, and the assertion stops at the first difference,
    // which would otherwise be followed by millions more.
    for (int i = 0; i < 10'000'000; ++i) ASSERT_EQ(generator.next(), std::rand()) << "seed " << seed << " draw " << i;
  }
}

TEST(SharedStream, DrawsFollowRandFromItsNeverSeededState)
{
  // The C standard makes rand behave as if seeded with 1 when srand was never called.
  seed_rand(1);
  std::vector<int> drawn;
  for (int i = 0; i < 1000; ++i) drawn.push_back(draw_rand());
  std::srand(1);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(drawn[i], std::rand()) << i;
}

TEST(SharedStream, AdvanceEqualsSteppingTheSameNumberOfDraws)
{
  if (!rand_stream::positionable) GTEST_SKIP() << "this build draws from rand() itself";
  for (std::uint64_t m : std::initializer_list<std::uint64_t>{0, 1, 2, 30, 31, 32, 1000, 1288620}) {
    rand_stream stepped(20261222);
    rand_stream jumped(20261222);
    for (std::uint64_t d = 0; d < m; ++d) stepped.next();
    jumped.advance(m);
    EXPECT_EQ(jumped.drawn(), m);
    // A run of 64 values is compared because a single equal output would not show that the whole
    // internal state agrees.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(jumped.next(), stepped.next()) << "m = " << m << ", draw " << i;
  }
}

TEST(SharedStream, OneLongJumpEqualsAChainOfShorterOnes)
{
  if (!rand_stream::positionable) GTEST_SKIP() << "this build draws from rand() itself";
  // 1 288 620 draws per replication, 999 999 replications on: far past 10^9, and
  // with a jump of 2^40 past anything a sweep reaches.
  const std::uint64_t D = 1288620;
  for (std::uint64_t m : {D * 999999, (std::uint64_t{1} << 40) + 12345}) {
    rand_stream once(1);
    once.advance(m);
    rand_stream chained(1);
    // Stepping this far would take too long, so the jump is checked against itself in parts. The
    // named pieces take about 10/21 of m, so the unsigned remainder cannot wrap.
    std::uint64_t left = m;
    for (std::uint64_t piece : {m / 3, m / 7, std::uint64_t{31}, std::uint64_t{1}}) {
      chained.advance(piece);
      left -= piece;
    }
    chained.advance(left);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(once.next(), chained.next()) << "m = " << m << ", draw " << i;
  }
}

TEST(SharedStream, CopiesDrawIndependently)
{
  if (!rand_stream::positionable) GTEST_SKIP() << "this build draws from rand() itself";
  rand_stream a(3);
  a.next();
  rand_stream b = a;
  const int from_a = a.next();
  EXPECT_EQ(b.next(), from_a);
  // The draw made on the copy does not count towards the original, which stands at its own two.
  EXPECT_EQ(a.drawn(), 2u);
}

TEST(MinimalStandard, StepEqualsTheRemainderOfTheProduct)
{
  // Edge states (the largest, those whose product folds to the modulus) and a long run.
  for (std::uint64_t state : {1ull, 2ull, 2147483645ull, 2147483646ull, 1073741823ull, 1073741824ull, 127773ull}) {
    minimal_standard g(state);
    // The product stays below 2^46, so the plain 64-bit remainder is exact and can serve as the
    // reference.
    EXPECT_EQ(g.step(), (16807 * state) % 2147483647ull) << state;
  }
  minimal_standard g(20261223);
  std::uint64_t expected = g.state();
  for (int i = 0; i < 5'000'000; ++i) {
    expected = (16807 * expected) % 2147483647ull;
    ASSERT_EQ(g.step(), expected) << i;
  }
}

TEST(MinimalStandard, AdvanceEqualsThatManySteps)
{
  for (std::uint64_t steps : {0ull, 1ull, 2ull, 3ull, 1000ull, 65537ull, 2147483646ull, 2147483647ull}) {
    minimal_standard jumped(77);
    jumped.advance(steps);
    minimal_standard stepped(77);
    // The longer jumps are checked by theory instead of stepping: a full period of 2147483646
    // steps returns to 77, and one step more gives 77 * 16807 = 1294139, still below the modulus.
    if (steps <= 65537) {
      for (std::uint64_t s = 0; s < steps; ++s) stepped.step();
      EXPECT_EQ(jumped.state(), stepped.state()) << steps;
    } else {
      // The multiplier is a primitive root: its order is the modulus less one.
      EXPECT_EQ(jumped.state(), steps == 2147483646ull ? 77u : 77u * 16807u) << steps;
    }
  }
}

namespace {

// The deviates polar_normal draws from `source`, and those of a stream on each thread
// count, in fills of odd and even sizes, one of them larger than a round, so that a
// pair is split between two fills and leftovers carry over; several workers take part.
template <class Generator>
void expect_stream_gives_the_cached_deviates(Generator source)
{
  // The first fill takes one deviate and leaves its partner for the next. The large fill starts at
  // position 6 and ends at 1200007, so the one after it begins in the middle of a pair.
  const std::size_t fills[] = {1, 2, 3, 1'200'001, 70'000, 5};
  std::size_t total = 0;
  for (std::size_t f : fills) total += f;
  Generator drawing = source;
  polar_normal normal;
  std::vector<double> expected(total);
  for (double& value : expected) value = normal.next(drawing);
  for (int threads : {1, 3, 8}) {
    // Each thread count starts again from the untouched source, so the outputs can be compared
    // over their whole length.
    polar_normal_stream<Generator> stream(source, threads);
    std::vector<double> made(total);
    std::size_t at = 0;
    for (std::size_t f : fills) {
      stream.fill(made.data() + at, f);
      at += f;
    }
    ASSERT_EQ(test_support::bits(made), test_support::bits(expected)) << threads;
  }
}

}  // namespace

TEST(PolarNormalSequence, GivesTheDeviatesOfTheCachedGeneratorOnAnyThreadCount)
{
  expect_stream_gives_the_cached_deviates(minimal_standard(2024));
  expect_stream_gives_the_cached_deviates(splitmix64(2024));
}

TEST(Splitmix64, AdvanceSkipsOutputs)
{
  for (std::uint64_t steps : {0ULL, 1ULL, 7ULL, 1000ULL}) {
    splitmix64 stepped(99), jumped(99);
    for (std::uint64_t s = 0; s < steps; ++s) stepped.next();
    jumped.advance(steps);
    // Compares the next output rather than the state, so a jump of 0 must leave the generator just
    // as it was.
    EXPECT_EQ(jumped.next(), stepped.next()) << steps;
  }
}
