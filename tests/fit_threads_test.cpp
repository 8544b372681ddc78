// A fit on several threads gives the bits of the same fit on one: every method of the
// table under every family it fits, on two designs that between them share out each of its threaded passes (the
// Gram matrix of every row at thirty predictors, which eight leave to one thread; the
// extreme-value selections at 200 003 rows).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "estimators/method_table.h"
#include "test_support.h"
#include "rare_ones.h"

using test_support::bits;

namespace {

// What a fit gives, as bit patterns, and what it drew from the shared stream.
struct fit_bits {
  std::vector<std::uint64_t> estimate;
  std::vector<std::uint64_t> errors;
  std::vector<std::uint64_t> covariance;
  std::uint64_t drawn = 0;
  std::vector<int> next_draws;  // the shared stream's next values after the fit

  bool operator==(const fit_bits&) const = default;
};

fit_bits fit_on_threads(const method_row& row, const the_Data& design, int k, int threads,
                        const model_row& family)
{
  the_Data data = design;  // a method may overwrite its data set
  // Responses of the family from the design's: 0/1 by sign, counts from their size.
  for (double& y : data.y) {
    if (family.kind == model_kind::binomial) y = y > 0.0 ? 1.0 : 0.0;
    if (family.kind == model_kind::poisson) y = std::floor(std::fabs(y) * 2.0);
  }
  rand_stream stream(9);
  std::ostringstream messages;
  fit_request request{&data, k, {&stream, &messages, seed_source::fixed(4321), true}};
  request.environment.threads = threads;
  if (fitted_by_irls(family)) request.environment.family = &family;
  fit_timer timer;
  const fit_result result = row.fit(request, timer);
  const std::uint64_t drawn = stream.drawn();
  std::vector<int> next_draws;
  for (int d = 0; d < 3; ++d) next_draws.push_back(stream.next());
  return {bits(result.estimate), bits(result.errors.se), bits(result.errors.covariance.entries), drawn, next_draws};
}

struct design_shape {
  int rows;
  int p;
  int k;           // for the methods of `--methods all`
  int costly_k;    // for a method whose cost grows with rows x k
};

class FitThreads : public testing::TestWithParam<design_shape> {};

}  // namespace

TEST_P(FitThreads, EveryMethodGivesTheBitsOfOneThreadOnThreeAndOnEight)
{
  const design_shape shape = GetParam();
  const the_Data design = test_support::random_data(shape.rows, shape.p, 41);
  for (const method_row& row : method_table()) {
    for (const model_row& family : model_table()) {
      if (!serves(row, family.kind) || test_support::keeps_every_one(row)) continue;
      SCOPED_TRACE(std::string(row.name) + " " + family.name);
      const int k = row.in_all ? shape.k : shape.costly_k;
      const fit_bits one = fit_on_threads(row, design, k, 1, family);
      for (int threads : {3, 8})
        EXPECT_EQ(fit_on_threads(row, design, k, threads, family), one) << threads << " threads";
    }
  }
}

// Rows not a multiple of any share or chunk, at eight predictors and at thirty.
INSTANTIATE_TEST_SUITE_P(Designs, FitThreads,
                         testing::Values(design_shape{200003, 8, 3000, 40}, design_shape{60001, 30, 3000, 40}),
                         [](const testing::TestParamInfo<design_shape>& info) {
                           return std::to_string(info.param.rows) + "_rows_of_" + std::to_string(info.param.p);
                         });
