/*
 * Reads the values a host hands over by name into typed variables, and reports trouble as a
 * returned string, empty for none. The readers find their setting through find_setting, leave the
 * output as it was when the setting is absent or refused, and convert nothing between flags,
 * numbers and words. set_data_source builds on them: it gathers into locals, keeps the first
 * problem, and writes to the data source only once every value has passed.
 */
#include "host/settings.h"
#include "host/setting_values.h"

#include <algorithm>

#include "fit/shared_settings.h"
#include "numerics/check.h"
#include "numerics/random.h"

namespace {

// The words a setting takes, in a list ("comma, tab, semicolon, whitespace").
std::string one_of(const std::vector<std::string>& names)
{
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  return list;
}

}  // namespace

// Only a count above 1 can be refused, since one thread takes its draws in sequence and needs no
// positioning.
std::string study_threads_problem(int threads)
{
  if (threads > 1 && !rand_stream::positionable)
    return "{threads}: this build draws from the C library's rand(), whose stream cannot be positioned, so the "
           "replications run on one thread only";
  return "";
}

// The first entry wins when a name is given twice. The pointer leads into `settings`, so it lasts
// only while that vector is left unchanged.
const host_value* find_setting(const host_settings& settings, std::string_view name)
{
  for (const host_setting& setting : settings)
    if (setting.name == name) return &setting.value;
  return nullptr;
}


std::string words_of(const host_settings& settings, std::string_view name, std::vector<std::string>& out)
{
  const host_value* value = find_setting(settings, name);
  if (!value) return "";
  // get_if gives null when the variant holds another kind, so a number given for words and an
  // empty list end in the same message.
  const auto* words = std::get_if<std::vector<std::string>>(value);
  if (!words || words->empty()) return "{" + std::string(name) + "} takes one or more words";
  out = *words;
  return "";
}

std::string word_of(const host_settings& settings, std::string_view name, std::optional<std::string>& out,
                    const std::vector<std::string>& allowed)
{
  const host_value* value = find_setting(settings, name);
  if (!value) return "";
  const auto* words = std::get_if<std::vector<std::string>>(value);
  if (!words || words->size() != 1) return "{" + std::string(name) + "} takes one word";
  if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), words->front()) == allowed.end())
    return "{" + std::string(name) + "}: '" + literal(words->front()) + "' is none of " + one_of(allowed);
  out = words->front();
  return "";
}

std::string numbers_of(const host_settings& settings, std::string_view name, std::vector<double>& out,
                       bool several)
{
  const host_value* value = find_setting(settings, name);
  if (!value) return "";
  const auto* numbers = std::get_if<std::vector<double>>(value);
  if (!numbers || numbers->empty() || (!several && numbers->size() != 1))
    return "{" + std::string(name) + "} takes " + (several ? "one or more numbers" : "one number");
  // The whole list is checked before `out` is written: for k of 100 and 0, the 0 is refused and
  // `out` does not receive the 100 either. A name without a range has only its kind and count
  // checked here.
  if (range_of(name))
    for (double v : *numbers)
      if (std::string problem = whole_number_problem(name, v); !problem.empty()) return problem;
  out = *numbers;
  return "";
}

std::string flag_of(const host_settings& settings, std::string_view name, std::optional<bool>& out)
{
  const host_value* value = find_setting(settings, name);
  if (!value) return "";
  const bool* flag = std::get_if<bool>(value);
  if (!flag) return "{" + std::string(name) + "} takes true or false";
  out = *flag;
  return "";
}

std::string set_data_source(const host_settings& settings, data_source& source)
{
  std::string problem;
  // Every reader below runs even after a failure, but only the first problem is kept, so the order
  // of the calls decides which one the host sees.
  const auto take = [&problem](std::string found) {
    if (problem.empty()) problem = std::move(found);
  };
  std::optional<std::string> file, design, response, missing, separator, decimal;
  std::vector<double> predictors;
  std::vector<std::string> use, na;
  std::optional<bool> header;
  take(word_of(settings, "file", file));
  take(word_of(settings, "design", design));
  take(numbers_of(settings, "predictors", predictors, false));
  take(word_of(settings, "response", response));
  take(words_of(settings, "use", use));
  take(word_of(settings, "missing", missing, choices_of("missing")));
  take(words_of(settings, "na", na));
  take(word_of(settings, "separator", separator, choices_of("separator")));
  take(flag_of(settings, "header", header));
  take(word_of(settings, "decimal", decimal, choices_of("decimal")));
  if (!problem.empty()) return problem;
  if (file) source.path = *file;
  if (design) source.design = design;
  if (!predictors.empty()) source.predictors = static_cast<int>(predictors.front());
  if (response) source.response = response;
  if (!use.empty()) source.use = use;
  // An absent setting leaves the source's own choice, whereas "error" sets the flag to false
  // explicitly.
  if (missing) source.drop_missing = *missing == "drop";
  if (!na.empty()) source.missing_tokens = na;
  if (separator) source.separator = separator_named(*separator);
  if (header) source.header = header;
  if (decimal) source.decimal = decimal_named(*decimal);
  return "";
}

std::string host_words(const std::string& text, const std::function<std::string(std::string_view)>& name)
{
  return worded(text, name);
}

void enter_host() { set_check_mode(check_mode::throw_exception); }
