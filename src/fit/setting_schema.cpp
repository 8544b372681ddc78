/*
 * Keeps one table of the shared settings and answers questions about it by a setting's name. The
 * lookups go through `entry_of`, a linear search. For a name the table does not hold, `option_of`
 * and `range_of` have a fallback, while `choices_of` and `whole_number_problem` require a setting
 * of the right kind. Problems come back as text for a message, empty when there is none.
 */
#include "fit/setting_schema.h"

#include <cmath>

#include "io/number_text.h"
#include "numerics/check.h"

// The table is built on the first call and lives as long as the program, so the pointers and
// references handed out below stay valid. An entry with `setting_range{}` takes 1 to 2147483647;
// one with `std::nullopt` is not a whole-number setting.
const std::vector<setting_entry>& setting_schema()
{
  // Counts from 1 that the engine keeps in an int, the seed of srand (an unsigned of 32
  // bits) and the memory limit in bytes.
  static const std::vector<setting_entry> schema{
      {"k", "--k", setting_range{}, {}},
      {"rows", "--rows", setting_range{}, {}},
      {"train", "--train", setting_range{}, {}},
      {"reps", "--reps", setting_range{}, {}},
      {"predictors", "--predictors", setting_range{}, {}},
      {"threads", "--threads", setting_range{}, {}},
      {"maxit", "--maxit", setting_range{}, {}},
      {"seed", "--seed", setting_range{0, 4294967295.0}, {}},
      {"memory_limit", "--memory-limit", setting_range{1, 4611686018427387904.0}, {}},
      {"level", "--level", std::nullopt, {}},
      {"epsilon", "--epsilon", std::nullopt, {}},
      {"tau", "--tau", std::nullopt, {}},
      {"subsamples", "--subsamples", setting_range{2, 2147483647}, {}},
      {"methods", "--methods", std::nullopt, {}},
      {"family", "--family", std::nullopt, {}},
      {"errors", "--errors", std::nullopt, {"ordinary", "robust"}},
      {"noise", "--noise", std::nullopt, {}},
      {"ties", "--ties", std::nullopt, {"exact", "all"}},
      {"sampling", "--sampling", std::nullopt, {"replace", "poisson"}},
      {"likelihood", "--likelihood", std::nullopt, {"weighted", "logodds"}},
      {"design", "--design", std::nullopt, {}},
      {"data", "--data", std::nullopt, {}},
      {"response", "--response", std::nullopt, {}},
      {"use", "--use", std::nullopt, {}},
      {"missing", "--missing", std::nullopt, {"error", "drop"}},
      {"na", "--na", std::nullopt, {}},
      {"separator", "--separator", std::nullopt, {"comma", "tab", "semicolon", "whitespace"}},
      {"header", "--header", std::nullopt, {}},
      {"decimal", "--decimal", std::nullopt, {"dot", "comma"}},
      {"offset", "--offset", std::nullopt, {}},
      {"stream", "--stream", std::nullopt, {}},
      {"csv", "--csv", std::nullopt, {}},
      {"save_rows", "--save-rows", std::nullopt, {}},
      {"plot", "--plot", std::nullopt, {}},
  };
  return schema;
}

namespace {

// Null for a name the table does not hold, so callers must test the result before using it.
const setting_entry* entry_of(std::string_view name)
{
  for (const setting_entry& entry : setting_schema())
    if (entry.name == name) return &entry;
  return nullptr;
}

// A number of a message: a whole one in digits ("4294967296"), any other in the
// shortest text that reads back to it.
std::string shown(double value)
{
  // The bound of 9.2e18 lies just under 2^63, so the cast to `long long` cannot overflow.
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9.2e18)
    return std::to_string(static_cast<long long>(value));
  return number_text(value);
}

}  // namespace

std::string option_of(std::string_view name)
{
  const setting_entry* entry = entry_of(name);
  return entry ? std::string(entry->option) : "--" + std::string(name);
}

std::optional<setting_range> range_of(std::string_view name)
{
  const setting_entry* entry = entry_of(name);
  return entry ? entry->whole : std::nullopt;
}

const std::vector<std::string>& choices_of(std::string_view name)
{
  const setting_entry* entry = entry_of(name);
  // The entry is tested before its choices, so an unknown name fails the check without a null
  // pointer being read.
  STUDY_CHECK(entry && !entry->choices.empty());
  return entry->choices;
}

char separator_named(std::string_view word)
{
  // Any word other than the first three gives the blank, so a mistyped word has to be caught
  // beforehand, against `choices_of`.
  return word == "comma" ? ',' : word == "tab" ? '\t' : word == "semicolon" ? ';' : ' ';
}

char decimal_named(std::string_view word) { return word == "comma" ? ',' : '.'; }

std::string range_problem(const setting_range& range, double value)
{
  // This test has to come first: NaN compares false with both bounds and would otherwise pass as
  // valid. The bounds themselves are allowed values.
  if (!std::isfinite(value) || value != std::floor(value)) return shown(value) + " is not a whole number";
  if (value < range.lowest) return shown(value) + " is below " + shown(range.lowest);
  if (value > range.highest) return shown(value) + " is above " + shown(range.highest);
  return "";
}

std::string whole_number_problem(std::string_view name, double value)
{
  const std::optional<setting_range> range = range_of(name);
  // Asking about a setting without a range is a mistake in the calling code, not a problem of the
  // user's value, so it is not reported as text.
  STUDY_CHECK(range.has_value());
  const std::string problem = range_problem(*range, value);
  return problem.empty() ? "" : "{" + std::string(name) + "}: " + problem;
}
