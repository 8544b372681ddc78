/*
 * Pins the synthetic designs and responses to exact bits. Expected cells are rebuilt from
 * minimal_standard and polar_normal under the same seed, so the order of draws and of additions is
 * part of what is tested. The mixture design also takes a label per row from the shared random
 * stream, which must be seeded alike before two runs can be compared. Runs on several threads are
 * held to the bits of one thread, and the t design is checked by its statistics.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "numerics/data.h"
#include "test_support.h"

using test_support::bits;
using test_support::draws_made_by;

namespace {

constexpr double sqrt_2 = 1.4142135623730951;

// A generator of X designs, called with a seed.
using design = void (the_Data::*)(std::uint64_t);

}  // namespace

TEST(SyntheticDesigns, FirstRowFollowsTheCellFormulas)
{
  // Cells by hand from the generator's own deviates.
  struct design_case {
    // More than a label: the loop below picks the cell formula by comparing this name, and an
    // unknown name would leave expected empty.
    const char* name;
    design generate;
  };
  const design_case cases[] = {
      {"uniform", &the_Data::uniform_generate},
      {"normal", &the_Data::normal_generate},
      {"correlated", &the_Data::normal_equal_correlation_generate},
      {"lognormal", &the_Data::lognormal_generate},
  };
  for (const design_case& c : cases) {
    SCOPED_TRACE(c.name);
    the_Data data(2, 3);
    (data.*c.generate)(4242);
    // One source and one polar_normal serve all the cells of a design, so whatever they carry from
    // one call to the next runs across rows.
    minimal_standard source(4242);
    polar_normal normal;
    std::vector<double> expected;
    for (int i = 0; i < 2; ++i) {
      const std::string name = c.name;
      // Drawn before the row's own cells, so a correlated row of three columns uses four deviates.
      // Each cell is the sum of two halves of variance 1/2, which gives unit variance and a
      // correlation of 1/2 between columns.
      const double common = name == "correlated" ? normal.next(source) / sqrt_2 : 0.0;
      for (int j = 0; j < 3; ++j) {
        if (name == "uniform") expected.push_back(source.uniform());
        if (name == "normal") expected.push_back(normal.next(source));
        if (name == "correlated") expected.push_back(normal.next(source) / sqrt_2 + common);
        if (name == "lognormal") expected.push_back(std::exp(normal.next(source)));
      }
    }
    EXPECT_EQ(bits(data.X.entries), bits(expected));
    EXPECT_EQ(data.y, std::vector<double>(2, 0.0));
  }
}

TEST(SyntheticDesigns, OnlyTheMixtureDrawsFromTheSharedStreamOncePerRow)
{
  const design designs[] = {&the_Data::uniform_generate, &the_Data::normal_generate,
                            &the_Data::normal_equal_correlation_generate, &the_Data::lognormal_generate,
                            &the_Data::t_generate};
  for (design generate : designs) {
    the_Data data(50, 2);
    EXPECT_EQ(draws_made_by([&] { (data.*generate)(1); }), 0);
  }
  the_Data data(50, 2);
  EXPECT_EQ(draws_made_by([&] { data.normal_mixture_generate(1); }), 50);
  the_Data empty(0, 2);
  EXPECT_EQ(draws_made_by([&] { empty.normal_mixture_generate(1); }), 0);
}

TEST(SyntheticDesigns, MixtureShiftsEachRowByItsOddOrEvenLabel)
{
  the_Data mixed(20, 2);
  // Seeded twice with the same value: first for the labels the mixture draws, then to replay them
  // below.
  seed_rand(3);
  mixed.normal_mixture_generate(5);
  seed_rand(3);
  std::vector<int> labels;
  for (int i = 0; i < 20; ++i) labels.push_back(std::rand() % 2);
  the_Data correlated(20, 2);
  correlated.normal_equal_correlation_generate(5);
  // With equal seeds the mixture is the correlated design moved by +1 for an odd label and by -1
  // for an even one.
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 2; ++j)
      EXPECT_EQ(mixed.X.entries[i * 2 + j], correlated.X.entries[i * 2 + j] + (labels[i] ? 1.0 : -1.0));
}

TEST(SyntheticDesigns, ThreadsMakeTheSameDesignAndResponses)
{
  // Large enough that the deviates are made by several workers in several rounds.
  using threaded = void (the_Data::*)(std::uint64_t, int);
  const threaded designs[] = {&the_Data::uniform_generate, &the_Data::normal_generate,
                              &the_Data::normal_equal_correlation_generate, &the_Data::lognormal_generate};
  for (threaded generate : designs) {
    // 200,003 rows do not divide evenly among five workers, so unequal shares are covered too.
    the_Data alone(200'003, 3), shared(200'003, 3);
    (alone.*generate)(17, 1);
    (shared.*generate)(17, 5);
    EXPECT_EQ(bits(shared.X.entries), bits(alone.X.entries));
  }
  the_Data alone(200'003, 3), shared(200'003, 3);
  // Two streams with one seed, because a single stream would have moved on and given the second
  // design other labels.
  rand_stream labels(9), same_labels(9);
  alone.normal_mixture_generate(17, labels, 1);
  shared.normal_mixture_generate(17, same_labels, 5);
  EXPECT_EQ(bits(shared.X.entries), bits(alone.X.entries));

  const std::vector<double> beta{0.5, 2, -3, 0.25};
  // Both objects hold the same X by now, so a difference in y can only come from the thread count.
  alone.normal_generate_y(beta, 18, 1);
  shared.normal_generate_y(beta, 18, 5);
  EXPECT_EQ(bits(shared.y), bits(alone.y));
  alone.chi_squared_generate_y(beta, 18, 1);
  shared.chi_squared_generate_y(beta, 18, 5);
  EXPECT_EQ(bits(shared.y), bits(alone.y));
}

TEST(SyntheticDesigns, StudentTHasHeavyTailsAndUnitScaleAroundZero)
{
  the_Data data(100000, 1);
  data.t_generate(8);
  double sum = 0, beyond_5 = 0;
  for (double v : data.X.entries) {
    ASSERT_TRUE(std::isfinite(v));
    sum += v;
    if (std::fabs(v) > 5) ++beyond_5;
  }
  // A t with 3 degrees of freedom has variance 3, so the standard error of this mean is about
  // 0.0055 and the bound allows over five of them.
  EXPECT_NEAR(sum / 100000, 0.0, 0.03);
  // P(|t_3| > 5) is about 0.0154; a normal design would give almost none.
  EXPECT_NEAR(beyond_5 / 100000, 0.0154, 0.003);
}

TEST(SyntheticDesigns, SameSeedSameDesignAndNoPredictorsWriteNothing)
{
  the_Data a(100, 3), b(100, 3);
  a.t_generate(99);
  b.t_generate(99);
  EXPECT_EQ(bits(a.X.entries), bits(b.X.entries));
  // The correlated design has a deviate common to each row, yet without columns there is no cell
  // to receive it.
  the_Data none(5, 0);
  none.normal_equal_correlation_generate(1);
  EXPECT_TRUE(none.X.entries.empty());
}

TEST(SyntheticResponses, AddNoiseFirstThenInterceptThenSlopes)
{
  the_Data data = test_support::random_data(10, 2);
  const std::vector<double> beta{0.5, 2, -3};
  data.normal_generate_y(beta, 31);
  // The copy already holds the normal responses. The expected values below contain no trace of
  // them, so the chi-squared call must overwrite y and not add to it.
  the_Data chi = data;
  chi.chi_squared_generate_y(beta, 31);
  minimal_standard source(31);
  polar_normal normal;
  for (int i = 0; i < 10; ++i) {
    const double z = normal.next(source);
    const double* x = &data.X.entries[i * 2];
    // The parentheses fix the order of additions, since another grouping can round differently and
    // change the bits. In the chi-squared form z * z - 1 has mean 0 and variance 2, so dividing by
    // sqrt_2 gives unit variance: z = 2 becomes 3 / 1.414, about 2.12.
    EXPECT_EQ(bits(data.y[i]), bits(((z + 0.5) + 2 * x[0]) + -3 * x[1]));
    EXPECT_EQ(bits(chi.y[i]), bits((((z * z - 1) / sqrt_2 + 0.5) + 2 * x[0]) + -3 * x[1]));
  }
}
