/*
 * Checks the fixed-size study from its parts up to a whole run: the method order, the regenerated
 * responses, the draw of a training set, then the printed text and the error exits of run_study.
 * Expected values are computed by calling the library again with the same seed or the same file,
 * not stored as numbers. The whole-run tests pass a constant clock and read the output through
 * captures, which must be in place before run_study is called.
 */
#include "study/study.h"

#include <gtest/gtest.h>

#include "estimators/UNIFORM_algorithm.h"
#include "test_support.h"

using test_support::bits;
using test_support::captured_stdout;
using test_support::temp_file;

namespace {

study_sizes small_study()
{
  study_sizes sizes;
  sizes.rows = 400;
  sizes.predictors = 8;
  sizes.training_rows = 200;
  sizes.subsample = 60;
  sizes.replications = 3;
  return sizes;
}

std::int64_t pinned_clock() { return 123456789; }

std::string small_data_file_text(const study_sizes& sizes)
{
  return test_support::random_data_file_text(sizes.rows, sizes.predictors, 11);
}

}  // namespace

TEST(Study, MethodListOrderIsFixed)
{
  EXPECT_EQ(method_names(), (std::vector<std::string>{"full", "new", "VDA", "IBOSS", "uniform", "SLEV", "SRHT"}));
}

TEST(Study, ResponseRegenerationEqualsTheNormalResponseGenerator)
{
  the_Data a = test_support::random_data(1001, 8);
  the_Data b = a;
  const std::vector<double> beta = reference_fit(a);
  regenerate_responses(a, beta, 987654321);
  b.normal_generate_y(beta, 987654321);
  // The comparison is of bit patterns, so there is no tolerance: a single result rounded
  // differently fails.
  EXPECT_EQ(bits(a.y), bits(b.y));
}

TEST(Study, TrainingSetCopiesTheRowsAtTheFirstShuffledPositions)
{
  the_Data full = test_support::random_data(30, 2);
  seed_rand(9);
  const the_Data training = draw_training_set(full, 10);
  // Seeding with 9 again puts the generator back where draw_training_set found it, so
  // shuffled_indices(30) returns the permutation that draw used. This holds only while the shuffle
  // is the first thing the draw takes from the generator.
  seed_rand(9);
  const std::vector<int> order = shuffled_indices(30);
  for (int t = 0; t < 10; ++t) {
    EXPECT_EQ(training.y[t], full.y[order[t]]);
    // The entries lie row after row, two predictors each, so t * 2 + 1 is the second predictor of
    // row t: entry 7 for t = 3.
    EXPECT_EQ(training.X.entries[t * 2 + 1], full.X.entries[order[t] * 2 + 1]);
  }
}

TEST(Study, SmallStudyPrintsListingProgressAndSevenBlocksInListOrder)
{
  const study_sizes sizes = small_study();
  temp_file file(small_data_file_text(sizes));
  captured_stdout out;
  const int status = run_study(sizes, file.path(), pinned_clock);
  const std::string text = out.str();
  EXPECT_EQ(status, 0);

  the_Data full(sizes.rows, sizes.predictors);
  full.readFile(file.path());
  const std::vector<double> reference = reference_fit(full);
  std::ostringstream head;
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 8; ++j) head << full.X.entries[i * 8 + j] << " ";
    head << "\n";
  }
  head << "FULL LSE\n";
  for (double b : reference) head << b << " ";
  head << "\ncomplete 1 \ncomplete 2 \ncomplete 3 \n";
  EXPECT_EQ(text.substr(0, head.str().size()), head.str());

  std::size_t at = head.str().size();
  for (const std::string& name : method_names()) {
    const std::string banner = "%############################## " + name + " ###########################\n";
    ASSERT_EQ(text.compare(at, banner.size(), banner), 0) << "block " << name << " at " << text.substr(at);
    at = text.find('\n', at + banner.size());              // "&%name MSE: "
    at = text.find('\n', at + 1);                           // value
    at = text.find('\n', at + 1);                           // "&%name time: "
    at = text.find('\n', at + 1) + 1;                       // value
  }
  // The last step of each block leaves the position one past its final newline, where the next
  // banner must start. After the last block that is the end of the text, so trailing output fails
  // here.
  EXPECT_EQ(at, text.size());
}

TEST(Study, DataFileErrorsStopBeforeAnyOutputWithStatusOne)
{
  const study_sizes sizes = small_study();
  temp_file short_file("1 2 3\n");
  // Only a missing default file points to make data, which writes that file alone;
  // it is looked for from an empty working directory.
  temp_file empty_folder;
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(empty_folder.directory());
  for (const char* path : {"/nonexistent/data.txt", short_file.path(), default_data_path}) {
    captured_stdout out;
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_study(sizes, path, pinned_clock), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.find(path), std::string::npos) << err;
    // The pointer is compared with a std::string, so the texts are compared and not the addresses.
    EXPECT_EQ(err.find("make data") != std::string::npos, path == std::string(default_data_path)) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  // The checks in the loop are EXPECTs, which carry on after a failure, so the old directory is
  // restored before empty_folder goes out of scope.
  std::filesystem::current_path(previous);
}
