#include "estimators/method_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "command_line/study_options.h"
#include "study/sweep.h"
#include "test_support.h"

namespace {

std::int64_t pinned_clock() { return 424242; }

// Responses that fit the model exactly: y = 0.5 - x0 + 2 x1 + 0.25 x2, no noise.
the_Data exact_data(int n)
{
  the_Data data = test_support::random_data(n, 3, 5);
  for (int i = 0; i < n; ++i) {
    const double* x = data.X.entries.data() + i * 3;
    data.y[i] = 0.5 - x[0] + 2.0 * x[1] + 0.25 * x[2];
  }
  return data;
}

}  // namespace

TEST(MethodTable, NamesAreUniqueAndEveryLayerFindsTheStudysMethods)
{
  std::set<std::string> names;
  for (const method_row& row : method_table()) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_EQ(find_method(row.name), &row);
    EXPECT_GT(std::string(row.description).size(), 10u) << row.name;
  }
  for (const std::string& name : method_names()) EXPECT_NE(find_method(name), nullptr) << name;
  EXPECT_EQ(find_method("Full"), nullptr);
  EXPECT_EQ(find_method("srht"), nullptr);
  // "all": the study's seven, IBOSS_ADJUST, then the newer ones, without gaussian.
  const std::vector<std::string> all = all_method_names();
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 7), method_names());
  EXPECT_EQ(all[7], "IBOSS_ADJUST");
  EXPECT_EQ(std::count(all.begin(), all.end(), "gaussian"), 0);
  EXPECT_EQ(all.size() + 1, method_table().size());
}

TEST(MethodTable, EveryMethodRecoversCoefficientsOfResponsesThatFitExactly)
{
  for (const method_row& row : method_table()) {
    the_Data data = exact_data(1200);
    fit_timer timer(pinned_clock);
    std::ostringstream messages;
    rand_stream stream(3);
    const fit_request request{&data, 200, {&stream, &messages, seed_source::fixed(17)}};
    const std::vector<double> beta = row.fit(request, timer).estimate;
    const std::vector<double> truth{0.5, -1.0, 2.0, 0.25};
    ASSERT_EQ(beta.size(), truth.size()) << row.name;
    for (std::size_t j = 0; j < truth.size(); ++j) EXPECT_NEAR(beta[j], truth[j], 1e-9) << row.name << " " << j;
  }
}

TEST(MethodTable, EveryMethodOfTheHelpRunsThroughTheEngineOnASmallDesign)
{
  sweep_options options;
  std::ostringstream help, err;
  const char* args[] = {"subsample_study", "--help"};
  ASSERT_EQ(parse_study_options(2, args, options, help, err), 0);
  std::vector<std::string> listed;
  for (const method_row& row : method_table())
    if (help.str().find(std::string(row.name) + ": " + row.description) != std::string::npos) listed.push_back(row.name);
  ASSERT_EQ(listed.size(), method_table().size()) << help.str();

  options = sweep_options{};
  options.design = "normal";
  options.rows = {1500};
  options.predictors = 4;
  options.k = {120};
  options.replications = 3;
  options.seed = 5;
  options.threads = test_support::threads_or_one(2);
  options.methods = listed;
  std::ostringstream out;
  ASSERT_EQ(run_sweep(options, out, err, pinned_clock), 0) << err.str();
  for (const std::string& name : listed) {
    const std::size_t at = out.str().find(" " + name + " ");
    ASSERT_NE(at, std::string::npos) << name;
    std::istringstream row(out.str().substr(at));
    std::string method;
    double mse = 0;
    row >> method >> mse;
    EXPECT_TRUE(std::isfinite(mse)) << name;
  }
}

TEST(MethodTable, SharedDrawsAndOverwritesBelongToTheStudysStreamMethodsOnly)
{
  for (const method_row& row : method_table()) {
    const bool shared = row.name == std::string("uniform") || row.name == std::string("VDA") ||
                        row.name == std::string("SRHT");
    EXPECT_EQ(row.shared_draws(1000, 100) > 0, shared) << row.name;
    EXPECT_EQ(row.overwrites_data, row.name == std::string("SRHT")) << row.name;
    EXPECT_GE(row.grown_rows(1000), 1000) << row.name;
    EXPECT_GT(row.scratch_bytes(1000, 8, 100), 0) << row.name;
  }
}

TEST(MethodTable, TheReadmeListsEveryMethodWithItsDescription)
{
  std::ifstream file(std::string(STUDY_SOURCE_DIR) + "/README.md");
  const std::string readme((std::istreambuf_iterator<char>(file)), {});
  ASSERT_FALSE(readme.empty());
  for (const method_row& row : method_table()) {
    std::string description;  // a table cell escapes its bars
    for (const char* c = row.description; *c; ++c) description += *c == '|' ? std::string("\\|") : std::string(1, *c);
    EXPECT_NE(readme.find("| `" + std::string(row.name) + "` | " + description + " |"), std::string::npos) << row.name;
  }
}
