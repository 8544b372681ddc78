#include "fit/setting_schema.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "command_line/command_line.h"
#include "command_line/fit_options.h"
#include "command_line/study_options.h"
#include "fit/shared_settings.h"
#include "host/settings.h"
#include "host/study.h"

namespace {

// What a program's parser says of `args`: its status and the first line on the error
// stream.
std::pair<std::optional<int>, std::string> refusal_of(const std::string& program, std::vector<const char*> args)
{
  args.insert(args.begin(), program.c_str());
  std::ostringstream out, err;
  std::optional<int> status;
  if (program == "subsample_study") {
    sweep_options options;
    status = parse_study_options(static_cast<int>(args.size()), args.data(), options, out, err);
  } else {
    fit_options options;
    status = parse_fit_options(static_cast<int>(args.size()), args.data(), options, out, err);
  }
  return {status, err.str().substr(0, err.str().find('\n'))};
}

std::string help_of(const std::string& program)
{
  std::ostringstream out, err;
  const char* argv[] = {program.c_str(), "--help"};
  if (program == "subsample_study") {
    sweep_options options;
    parse_study_options(2, argv, options, out, err);
  } else {
    fit_options options;
    parse_fit_options(2, argv, options, out, err);
  }
  return out.str();
}

}  // namespace

// The schema's word for each setting is an option of subsample_study or subsample_fit,
// and the messages name a setting by it.
TEST(SettingSchema, EveryOptionItNamesIsAnOptionOfAProgram)
{
  const std::string help = help_of("subsample_study") + help_of("subsample_fit");
  for (const setting_entry& entry : setting_schema()) {
    EXPECT_NE(help.find("  " + std::string(entry.option) + " "), std::string::npos) << entry.name;
    EXPECT_EQ(option_name(entry.name), entry.option);
  }
  EXPECT_EQ(option_name("memory_limit"), "--memory-limit");
}

// A whole number out of its range is refused by the command line in the words a host's
// setting is refused with, the option in the setting's place.
TEST(SettingSchema, TheCommandLineAndAHostRefuseAWholeNumberInTheSameWords)
{
  const struct {
    const char* program;
    const char* setting;
    const char* text;
    double value;
  } cases[] = {
      {"subsample_study", "k", "0", 0},
      {"subsample_study", "reps", "0", 0},
      {"subsample_study", "train", "0", 0},
      {"subsample_study", "predictors", "0", 0},
      {"subsample_study", "threads", "0", 0},
      {"subsample_study", "seed", "-1", -1},
      {"subsample_study", "memory_limit", "0", 0},
      {"subsample_study", "memory_limit", "5000000000000000000", 5e18},
      {"subsample_fit", "k", "0", 0},
      {"subsample_fit", "memory_limit", "-5", -5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.setting + " " + c.text);
    const std::string host = whole_number_problem(c.setting, c.value);
    ASSERT_NE(host, "");
    const std::string option = option_of(c.setting);
    std::vector<const char*> args{option.c_str(), c.text};
    if (std::string(c.program) == "subsample_fit") args.insert(args.begin(), {"--data", "d.csv"});
    const auto [status, line] = refusal_of(c.program, args);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(line, std::string(c.program) + ": " + worded(host, option_name));
  }
}

// The ranges are the schema's on either side: the highest memory limit is taken, one
// above it refused.
TEST(SettingSchema, TheHighestValueOfARangeIsTakenAndOneAboveItRefused)
{
  const setting_range range = *range_of("memory_limit");
  EXPECT_EQ(range_problem(range, range.highest), "");
  EXPECT_EQ(range_problem(range, 1.5 * range.highest), "6917529027641081856 is above 4611686018427387904");
  EXPECT_EQ(refusal_of("subsample_study", {"--memory-limit", "4611686018427387904"}).first, std::nullopt);
  EXPECT_EQ(host_words(whole_number_problem("seed", 4294967296.0)), "seed: 4294967296 is above 4294967295");
}

// Every word of a choice is taken by the command line and by a host alike, and a word of
// none is refused by both.
TEST(SettingSchema, EveryWordOfAChoiceIsTakenByTheCommandLineAndAHost)
{
  for (const setting_entry& entry : setting_schema())
    for (const std::string& word : entry.choices) {
      SCOPED_TRACE(std::string(entry.name) + " " + word);
      EXPECT_EQ(refusal_of("subsample_study", {entry.option, word.c_str()}).first, std::nullopt);
      sweep_options options;
      EXPECT_EQ(study_options_of({{entry.name, std::vector<std::string>{word}}}, options), "");
    }
  EXPECT_EQ(refusal_of("subsample_study", {"--ties", "some"}).first, 2);
  sweep_options options;
  EXPECT_EQ(study_options_of({{"ties", std::vector<std::string>{"some"}}}, options),
            "{ties}: 'some' is none of exact, all");
  data_source source;
  const host_settings dialect{{"separator", std::vector<std::string>{"tab"}},
                              {"decimal", std::vector<std::string>{"comma"}}};
  EXPECT_EQ(set_data_source(dialect, source), "");
  EXPECT_EQ(source.separator, '\t');
  EXPECT_EQ(source.decimal, ',');
}
