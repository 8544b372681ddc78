#include "command_line/analysis_options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "numerics/random.h"
#include "study/replication_engine.h"

namespace {

struct parse_outcome {
  std::optional<int> status;
  analysis_options options;
  std::string out;
  std::string err;
};

parse_outcome parse(std::vector<const char*> args)
{
  args.insert(args.begin(), "data_analysis");
  parse_outcome outcome;
  std::ostringstream out, err;
  outcome.status = parse_analysis_options(static_cast<int>(args.size()), args.data(), outcome.options, out, err);
  outcome.out = out.str();
  outcome.err = err.str();
  return outcome;
}

}  // namespace

TEST(AnalysisOptions, NoArgumentsRunTheStudyOnOneThread)
{
  const parse_outcome outcome = parse({});
  EXPECT_FALSE(outcome.status);
  EXPECT_EQ(outcome.options.threads, 1);
}

TEST(AnalysisOptions, ThreadsTakesACountOrAll)
{
  const parse_outcome one = parse({"--threads=1"});
  EXPECT_FALSE(one.status);
  EXPECT_EQ(one.options.threads, 1);
  if (rand_stream::positionable) {
    EXPECT_EQ(parse({"--threads", "6"}).options.threads, 6);
    EXPECT_EQ(parse({"--threads", "all"}).options.threads, available_cores());
  } else {
    // The stream of this build cannot be positioned: more than one thread is refused.
    for (const char* count : {"6", "all"}) {
      const parse_outcome refused = parse({"--threads", count});
      EXPECT_EQ(refused.status, 2) << count;
      EXPECT_NE(refused.err.find("cannot be positioned"), std::string::npos) << refused.err;
    }
  }
}

TEST(AnalysisOptions, HelpGoesToStandardOutputAndEndsTheProgram)
{
  const parse_outcome outcome = parse({"--help"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(outcome.out.find("--threads"), std::string::npos);
  EXPECT_NE(outcome.out.find("contention"), std::string::npos);
  EXPECT_EQ(outcome.err, "");
}

TEST(AnalysisOptions, AnythingElseIsOneMessageNamingItTheUsageAndStatusTwo)
{
  struct bad_case {
    std::vector<const char*> args;
    const char* named;
  };
  const bad_case cases[] = {
      {{"--threads", "0"}, "'0'"},      {{"--threads", "-3"}, "'-3'"},  {{"--threads", "two"}, "'two'"},
      {{"--threads", "2.5"}, "'2.5'"},  {{"--threads"}, "--threads"},   {{"--bogus"}, "--bogus"},
      {{"data.txt"}, "data.txt"},       {{"--threads", "1", "extra"}, "extra"},
  };
  for (const bad_case& c : cases) {
    const parse_outcome outcome = parse(c.args);
    EXPECT_EQ(outcome.status, 2) << c.named;
    EXPECT_EQ(outcome.out, "") << c.named;
    EXPECT_NE(outcome.err.find(c.named), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.rfind("data_analysis: ", 0), 0u) << outcome.err;
    EXPECT_NE(outcome.err.find("Usage: data_analysis"), std::string::npos) << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 2) << outcome.err;
  }
}
