#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fit/data_set.h"
#include "fit/setting_schema.h"
#include "numerics/machine.h"

// The settings a host hands over by name, and what the engine says of them: each
// host converts its own values to these and calls the layer, which checks them as the
// command line does and words every problem with the settings in braces ("{k}: 0 is
// below 1"), for the host to name them as its user spells them (see `worded` in
// fit/shared_settings.h).

// A setting's value as a host gives it: a flag, numbers or words.
using host_value = std::variant<bool, std::vector<double>, std::vector<std::string>>;

// A setting under its name: the command line's option without its dashes ("k",
// "reps", "memory_limit", "separator").
struct host_setting {
  std::string name;
  host_value value;
};
using host_settings = std::vector<host_setting>;

// The names, ranges and checks of the settings are the schema's (fit/setting_schema.h),
// which the command lines read too: range_of, whole_number_problem.

// The threads a front end uses when none are asked for are default_fit_threads()
// (numerics/machine.h) and default_study_threads() (study/replication_engine.h).

// The problem of asking a study for `threads` threads in this build ("" when there is
// none): a build that draws from the C library's rand() runs its replications on one.
std::string study_threads_problem(int threads);

// The columns and dialect of a delimited file (response, use, missing ("drop" or
// "error"), na, separator ("comma", "tab", "semicolon", "whitespace"), header,
// decimal ("dot" or "comma")) and the other names of a data source (file, design,
// predictors) set in `source`; the settings of other names are left alone. Returns the
// first problem, worded with settings in braces; "" when there is none.
std::string set_data_source(const host_settings& settings, data_source& source);

// The value of the setting `name` in `settings`, null when it is not there.
const host_value* find_setting(const host_settings& settings, std::string_view name);

// The engine's messages as a host shows them: `text` with each setting in braces
// named by `name` (its own name when null), a line each, none prefixed by a program's
// name.
std::string host_words(const std::string& text, const std::function<std::string(std::string_view)>& name = {});

// Makes every failed internal check an exception (check_failure) instead of an abort:
// a host calls it once, before any other call of the engine.
void enter_host();
