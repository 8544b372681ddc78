/*
 * Drives the option parsers of the command-line programs with made-up argument lists and checks
 * the three things a caller sees: the status, the filled options and the text on the two streams.
 * An empty status means the program goes on, 0 that help was printed, and 2 that the arguments
 * were refused. Small helpers hold the string streams, so most tests are a table of arguments with
 * the value or message expected. Some go further and hand the parsed options to run_sweep or
 * run_fit, to check refusals made only at the run, or whole fits of small files written for the
 * purpose.
 */
#include "command_line/analysis_options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "command_line/command_line.h"
#include "command_line/fit_options.h"
#include "command_line/generate_options.h"
#include "command_line/study_options.h"
#include "estimators/method_table.h"
#include "numerics/machine.h"
#include "numerics/random.h"
#include "fit/data_fit.h"
#include "fit/fit_program.h"
#include "study/replication_engine.h"
#include "study/sweep.h"
#include "test_support.h"

namespace {

// Keeps what one parse left behind, so a test can check the status, the options and both streams
// together.
struct parse_outcome {
  std::optional<int> status;
  analysis_options options;
  std::string out;
  std::string err;
};

parse_outcome parse(std::vector<const char*> args)
{
  // The parser expects the program's name in front, as main receives it. The list was taken by
  // value, so the caller's is left alone.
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
  // Fixed when the program is built, so a given build runs one branch: either counts above one are
  // accepted or they are refused with a reason.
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
  // The second entry is a piece of text the message must contain, not the whole message. The cases
  // cover counts below 1, values that are no whole number, a missing value, an unknown option and
  // stray arguments.
  const bad_case cases[] = {
      {{"--threads", "0"}, "--threads: 0 is below 1"}, {{"--threads", "-3"}, "--threads: -3 is below 1"},
      {{"--threads", "two"}, "'two'"},
      {{"--threads", "2.5"}, "'2.5'"},  {{"--threads"}, "--threads"},   {{"--bogus"}, "--bogus"},
      {{"data.txt"}, "data.txt"},       {{"--threads", "1", "extra"}, "extra"},
  };
  for (const bad_case& c : cases) {
    const parse_outcome outcome = parse(c.args);
    EXPECT_EQ(outcome.status, 2) << c.named;
    EXPECT_EQ(outcome.out, "") << c.named;
    EXPECT_NE(outcome.err.find(c.named), std::string::npos) << outcome.err;
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(outcome.err.rfind("data_analysis: ", 0), 0u) << outcome.err;
    EXPECT_NE(outcome.err.find("Usage: data_analysis"), std::string::npos) << outcome.err;
    // Two line ends: one for the message and one for the usage, so a second message would fail.
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 2) << outcome.err;
  }
}

namespace {

// A program's parse of `args` (its name first): the status and the error stream.
template <class Options, class Parse>
std::pair<std::optional<int>, std::string> parse_with(Parse parse, Options& options, std::vector<const char*> args)
{
  // Only the error stream is handed back; text on the output stream is dropped, so tests that need
  // it call the parser themselves.
  std::ostringstream out, err;
  const std::optional<int> status = parse(static_cast<int>(args.size()), args.data(), options, out, err);
  return {status, err.str()};
}

// Gives the same reading at every call, so nothing taken from this clock can differ between two
// runs.
std::int64_t pinned_clock() { return 777777777; }

}  // namespace

TEST(ListOptions, EveryListOfEveryProgramIsTrimmedAroundItsCommas)
{
  sweep_options study;
  // The lists mix a space after the comma, a space before it and a tab, so trimming has to work on
  // both sides of an entry and for more than blanks.
  const auto [study_status, study_err] = parse_with(
      parse_study_options, study,
      {"subsample_study", "--data", "flights.csv", "--use", "distance, dep_hour ,\tweekday", "--na", " -999 , n/a",
       "--methods", "full, uniform", "--k", "500, 100"});
  EXPECT_FALSE(study_status) << study_err;
  EXPECT_EQ(study.data.use, (std::vector<std::string>{"distance", "dep_hour", "weekday"}));
  EXPECT_EQ(study.data.missing_tokens, (std::vector<std::string>{"-999", "n/a"}));
  EXPECT_EQ(study.methods, (std::vector<std::string>{"full", "uniform"}));
  // The order given is kept: 500 stays ahead of 100.
  EXPECT_EQ(study.k, (std::vector<int>{500, 100}));

  sweep_options design;
  // A separate options object, because this study draws its data from a design and must not
  // inherit the file's settings.
  EXPECT_FALSE(parse_with(parse_study_options, design, {"subsample_study", "--design", "normal", "--rows", "1000, 2000"}).first);
  EXPECT_EQ(design.rows, (std::vector<int>{1000, 2000}));

  fit_options fit;
  const auto [fit_status, fit_err] =
      parse_with(parse_fit_options, fit, {"subsample_fit", "--data", "f.csv", "--use", " a, b ", "--methods", "IBOSS , full"});
  EXPECT_FALSE(fit_status) << fit_err;
  EXPECT_EQ(fit.data.use, (std::vector<std::string>{"a", "b"}));
  // Names keep their upper and lower case through the parse.
  EXPECT_EQ(fit.methods, (std::vector<std::string>{"IBOSS", "full"}));

  generate_options generate;
  EXPECT_FALSE(parse_with(parse_generate_options, generate, {"generate_data", "--predictors", "2", "--beta", "1, 2.5, -3"}).first);
  // The number lists are trimmed like the names, and a fraction and a negative value come through
  // as numbers.
  EXPECT_EQ(generate.recipe.beta, (std::vector<double>{1, 2.5, -3}));
}

TEST(DataOptions, DecimalIsDotOrCommaAndDetectedWithout)
{
  // A null pointer stands for leaving --decimal out; the option must then stay empty, not fall
  // back to a dot.
  for (const auto& [given, expected] : std::vector<std::pair<const char*, std::optional<char>>>{
           {"dot", '.'}, {"comma", ','}, {nullptr, std::nullopt}}) {
    SCOPED_TRACE(given ? given : "not given");
    std::vector<const char*> args{"subsample_fit", "--data", "f.csv"};
    if (given) args.insert(args.end(), {"--decimal", given});
    fit_options fit;
    EXPECT_FALSE(parse_with(parse_fit_options, fit, args).first);
    EXPECT_EQ(fit.data.decimal, expected);
    // The same arguments go to the other program by changing only the name, so both must read
    // --decimal alike.
    args[0] = "subsample_study";
    sweep_options study;
    EXPECT_FALSE(parse_with(parse_study_options, study, args).first);
    EXPECT_EQ(study.data.decimal, expected);
    // Giving --decimal already counts as choosing columns here, although it names none; giving
    // only --data does not.
    EXPECT_EQ(study.data.chooses_columns(), given != nullptr);
  }
  sweep_options study;
  const auto [status, err] = parse_with(parse_study_options, study, {"subsample_study", "--decimal", "point"});
  EXPECT_EQ(status, 2);
  EXPECT_EQ(err.rfind("subsample_study: --decimal: point not in {dot,comma}", 0), 0u) << err;
}

TEST(StudyOptions, ARepeatedKOrRowsIsRefusedAsARepeatedMethodIsBeforeAnyOutput)
{
  struct repeated_case {
    std::vector<const char*> args;
    const char* message;
  };
  // In the first and last cases the repeated values are not neighbours, so comparing each entry
  // with the one before it would miss them.
  const std::vector<repeated_case> cases = {
      {{"--k", "2000,500,2000"}, "subsample_study: --k: 2000 is named twice\n"},
      {{"--k", "500, 500"}, "subsample_study: --k: 500 is named twice\n"},
      {{"--rows", "8000,4000,8000", "--k", "500"}, "subsample_study: --rows: 8000 is named twice\n"},
  };
  for (const repeated_case& c : cases) {
    std::vector<const char*> args{"subsample_study", "--design", "normal", "--rows", "8000", "--reps", "2", "--seed", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    sweep_options options;
    // The parse must accept the repeated value, since it is the run that refuses it. A refusal
    // here would leave the run untested, hence the assert.
    ASSERT_FALSE(parse_with(parse_study_options, options, args).first) << c.message;
    options.threads = 1;
    std::ostringstream out, err;
    EXPECT_EQ(run_sweep(options, out, err, pinned_clock, command_line_hooks()), 2);
    // The refusal comes before the first byte of output, so a bad list leaves no partial table
    // behind.
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), c.message);
  }
}

TEST(DataOptions, DataTakesAListByCommasOrRepeatedAndADirectoryFitsAsItsFile)
{
  // One comma list and a repeated option must give the same paths in the same order: the first
  // goes to path and the rest to further_paths.
  for (const auto& args : std::vector<std::vector<const char*>>{
           {"subsample_fit", "--data", "a.csv, b.csv,parts"}, {"subsample_fit", "--data", "a.csv", "--data", "b.csv,parts"}}) {
    fit_options fit;
    EXPECT_FALSE(parse_with(parse_fit_options, fit, args).first);
    EXPECT_EQ(fit.data.path, "a.csv");
    EXPECT_EQ(fit.data.further_paths, (std::vector<std::string>{"b.csv", "parts"}));
  }
  sweep_options study;
  EXPECT_FALSE(parse_with(parse_study_options, study, {"subsample_study", "--data", "parts"}).first);
  EXPECT_EQ(study.data.path, "parts");
  EXPECT_TRUE(study.data.further_paths.empty());

  // A directory of two parts fits as the file of their rows does, the same bits.
  std::string rows;
  for (int i = 0; i < 80; ++i)
    rows += std::to_string(i % 5 + 0.25 * i) + "," + std::to_string(i * 7 % 31) + "," + std::to_string(i % 4) + "\n";
  const std::string header = "delay,distance,hour\n";
  const test_support::temp_file whole(header + rows, "whole.csv");
  const std::string parts = whole.directory() + "/parts";
  std::filesystem::create_directory(parts);
  // Steps from the middle of the text to just past the next line end, so no row is torn between
  // the two parts.
  const std::size_t cut = rows.find('\n', rows.size() / 2) + 1;
  // Each part repeats the header. The stream is a temporary that closes at the end of its
  // statement, so the file is complete before a fit reads it.
  std::ofstream(parts + "/part-00000.csv") << header << rows.substr(0, cut);
  std::ofstream(parts + "/part-00001.csv") << header << rows.substr(cut);
  std::string fitted[2];
  // Round 0 fits the whole file and round 1 the directory, with the same seed, methods and
  // threads, so the source is the only difference.
  for (int i = 0; i < 2; ++i) {
    fit_options options;
    ASSERT_FALSE(parse_with(parse_fit_options, options,
                            {"subsample_fit", "--data", i == 0 ? whole.path() : parts.c_str(), "--methods", "full,uniform",
                             "--k", "20", "--seed", "3", "--threads", "2"})
                     .first);
    std::ostringstream out, err;
    EXPECT_EQ(run_fit(options, out, err, option_name, pinned_clock), 0) << err.str();
    // Cuts measured times such as ", 0.012 s" from the report, as they vary from run to run.
    fitted[i] = std::regex_replace(out.str(), std::regex(", [0-9.e+-]+ s"), "");  // the times apart
  }
  // Comparing whole reports also means that a report may not show where its data came from, since
  // the two paths differ.
  EXPECT_EQ(fitted[1], fitted[0]);
}

TEST(FitProgram, RowsThatEndInASeparatorAreFittedWithTheirColumnsAndANotice)
{
  // The header names 3 columns; every row ends in a separator.
  std::string text = "delay,distance,hour\n";
  // Row 0 is "-3,100,0,", four fields under three names. The product is taken before the
  // remainder, so row 11 has distance 107: 407 leaves 7, plus 100.
  for (int i = 0; i < 60; ++i)
    text += std::to_string(i % 7 - 3 + 2 * i) + "," + std::to_string(100 + 37 * i % 400) + "," + std::to_string(i % 24) + ",\n";
  const test_support::temp_file file(text, "flights.csv");
  fit_options options;
  std::vector<const char*> args{"subsample_fit", "--data", file.path(), "--response", "delay", "--methods", "full",
                                "--seed", "1", "--threads", "1"};
  ASSERT_FALSE(parse_with(parse_fit_options, options, args).first);
  std::ostringstream out, err;
  EXPECT_EQ(run_fit(options, out, err, option_name, pinned_clock), 0) << err.str();
  // The whole error stream is compared, so the notice appears once for the file, not once per row,
  // and nothing else is reported.
  EXPECT_EQ(err.str(), "subsample_fit: " + std::string(file.path()) +
                           ": every row ends in a separator; the empty field after it is passed over, not read as a "
                           "column\n");
  // Two predictors, not three: the empty field has not become a column, and all 60 rows are kept.
  EXPECT_EQ(out.str().rfind("response delay, 2 predictors, 60 rows\n", 0), 0u) << out.str();
  // The line end before the name and the blank after it make sure a line of the report starts with
  // exactly this name.
  EXPECT_NE(out.str().find("\ndistance "), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("\nhour "), std::string::npos) << out.str();
}

TEST(ProgramOptions, EveryRefusalOfAValueReadsLikeTheOthers)
{
  struct refusal {
    const char* program;
    std::vector<const char*> args;
    const char* line;  // the first line on the error stream
  };
  // The last two cases sit just past the limit: 268435456 rows times 8 predictors is 2147483648
  // values, one more than allowed, where 8 is the count used when --predictors is absent. For the
  // memory limit, 9000000000T is a readable number but its bytes exceed 64 bits, so it is called
  // too large, while 1Q has no known unit and 1.5 without a unit is no whole number of bytes.
  const refusal cases[] = {
      {"subsample_study", {"--memory-limit", "0"}, "subsample_study: --memory-limit: 0 is below 1"},
      {"subsample_study", {"--memory-limit", "-5"}, "subsample_study: --memory-limit: -5 is below 1"},
      {"subsample_study", {"--memory-limit", "lots"}, "subsample_study: --memory-limit: 'lots' is not a whole number"},
      {"subsample_study", {"--memory-limit", "99999999999999999999999"},
       "subsample_study: --memory-limit: 99999999999999999999999 is too large"},
      {"subsample_fit", {"--data", "d.csv", "--memory-limit", "1Q"}, "subsample_fit: --memory-limit: '1Q' is not a whole number"},
      {"subsample_fit", {"--data", "d.csv", "--memory-limit", "9000000000T"},
       "subsample_fit: --memory-limit: 9000000000T is too large"},
      {"subsample_fit", {"--data", "d.csv", "--memory-limit", "1.5"}, "subsample_fit: --memory-limit: '1.5' is not a whole number"},
      {"subsample_study", {"--k", "0"}, "subsample_study: --k: 0 is below 1"},
      {"subsample_study", {"--k", "abc"}, "subsample_study: --k: 'abc' is not a whole number"},
      {"subsample_study", {"--k", "99999999999"}, "subsample_study: --k: 99999999999 is too large"},
      {"subsample_study", {"--reps", "0"}, "subsample_study: --reps: 0 is below 1"},
      {"subsample_study", {"--train", "0"}, "subsample_study: --train: 0 is below 1"},
      {"subsample_study", {"--predictors", "0"}, "subsample_study: --predictors: 0 is below 1"},
      {"subsample_study", {"--level", "2"}, "subsample_study: --level: 2 is not between 0 and 1"},
      {"subsample_study", {"--level", "high"}, "subsample_study: --level: 'high' is not a number"},
      {"subsample_study", {"--seed", "-1"}, "subsample_study: --seed: -1 is below 0"},
      {"subsample_study", {"--threads", "0"}, "subsample_study: --threads: 0 is below 1"},
      {"subsample_fit", {"--data", "x.csv", "--k", "0"}, "subsample_fit: --k: 0 is below 1"},
      {"subsample_fit", {"--data", "x.csv", "--level", "0"}, "subsample_fit: --level: 0 is not between 0 and 1"},
      {"subsample_fit", {"--data", "x.csv", "--seed", "x"}, "subsample_fit: --seed: 'x' is not a whole number"},
      {"subsample_fit", {"--data", "x.csv", "--family", "binomial", "--methods", "all,full"},
       "subsample_fit: --methods: 'full' is named twice (all includes it)"},
      {"generate_data", {"--rows", "-1"}, "generate_data: --rows: -1 is below 0"},
      {"generate_data", {"--rows", "many"}, "generate_data: --rows: 'many' is not a whole number"},
      {"generate_data", {"--predictors", "0"}, "generate_data: --predictors: 0 is below 1"},
      // More values than 32-bit indices reach, refused before anything is allocated.
      {"generate_data", {"--rows", "268435456"},
       "generate_data: --rows: 268435456 rows of 8 predictors are more than the 2147483647 values a data set may hold"},
      {"subsample_study", {"--design", "normal", "--rows", "1000,268435456"},
       "subsample_study: --rows: 268435456 rows of 8 predictors are 2147483648 values, more than the 2147483647 a "
       "data set may hold"},
  };
  for (const refusal& c : cases) {
    // Copied because the table is constant and the program's name has to go in front.
    std::vector<const char*> argv = c.args;
    argv.insert(argv.begin(), c.program);
    const int argc = static_cast<int>(argv.size());
    std::ostringstream out, err;
    std::optional<int> status;
    // Made a string so that the comparisons below look at the characters and not at the addresses
    // of two literals.
    const std::string program = c.program;
    if (program == "subsample_study") {
      sweep_options options;
      status = parse_study_options(argc, argv.data(), options, out, err);
    } else if (program == "subsample_fit") {
      fit_options options;
      status = parse_fit_options(argc, argv.data(), options, out, err);
    } else {
      generate_options options;
      status = parse_generate_options(argc, argv.data(), options, out, err);
    }
    EXPECT_EQ(status, 2) << c.line;
    EXPECT_EQ(out.str(), "") << c.line;
    // Only the first line is compared, since usage text may follow it. Equality, unlike a search,
    // also catches extra words on that line.
    EXPECT_EQ(err.str().substr(0, err.str().find('\n')), c.line);
  }
}

TEST(ProgramOptions, TheStudysErrorsHelpNamesTheTablesRobustMethods)
{
  // Built from the method table itself, so a robust method added there must also appear in the
  // help. Two rows named A and B would give "(A, B"; the closing bracket is added in the check
  // below.
  std::string robust;
  for (const method_row& row : method_table())
    if (row.robust) robust += std::string(robust.empty() ? "(" : ", ") + row.name;
  const char* argv[] = {"subsample_study", "--help"};
  sweep_options options;
  std::ostringstream out, err;
  EXPECT_EQ(parse_study_options(2, argv, options, out, err), 0);
  // The list has to stand in the help on one line and in the table's order, or the search fails.
  EXPECT_NE(out.str().find("ordinary least squares " + robust + "): ordinary"), std::string::npos) << out.str();
}

TEST(ProgramOptions, AMemoryLimitTakesAUnitOfBytes)
{
  // Units step by 1024 in either case of letter, with or without an ending such as "iB" or "b".
  // Fractions are allowed once a unit is given: 1.5G is 3 times 2 to the 29th, or 1610612736
  // bytes. The product need not be whole: 1.0000000001K comes to a little over 1024 and gives
  // 1024.
  const std::pair<const char*, long long> cases[] = {
      {"1000", 1000}, {"1K", 1024}, {"512m", 512LL << 20}, {"1G", 1LL << 30}, {"2GiB", 2LL << 30}, {"3tb", 3LL << 40},
      {"1.5G", 3LL << 29}, {"0.5k", 512}, {"2.G", 2LL << 30}, {"1.0000000001K", 1024}};
  for (const auto& [text, bytes] : cases) {
    SCOPED_TRACE(text);
    fit_options options;
    std::vector<const char*> args{"subsample_fit", "--data", "d.csv", "--memory-limit", text};
    ASSERT_FALSE(parse_with(parse_fit_options, options, args).first);
    EXPECT_EQ(options.memory_limit, bytes);
  }
}

// The build across processes says in its help that it always streams and what each
// process holds; the one-process build does not.
TEST(ProgramOptions, TheHelpOfTheBuildAcrossProcessesSaysItAlwaysStreams)
{
  const char* argv[] = {"subsample_fit", "--help"};
  for (const bool across : {false, true}) {
    fit_options options;
    std::ostringstream out, err;
    // Both parsers fill the same options type and share one signature, which lets one pointer
    // stand for either.
    const auto parse = across ? parse_mpi_fit_options : parse_fit_options;
    EXPECT_EQ(parse(2, argv, options, out, err), 0);
    const std::string help = out.str();
    // Compares presence with the flag, so one line checks both directions: the phrase must be
    // there for one build and absent for the other.
    EXPECT_EQ(help.find("always reads the data in passes") != std::string::npos, across);
    EXPECT_EQ(help.find("--memory-limit bounds each process") != std::string::npos, across);
    // These two belong to both builds, so they are expected whatever the flag says.
    EXPECT_NE(help.find("three quarters of the memory available"), std::string::npos);
    EXPECT_NE(help.find("--quiet"), std::string::npos);
  }
}
