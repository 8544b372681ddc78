#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The schema of the settings the front ends share, written once: each setting's name
// (a host's, and the one in braces in the engine's messages), the command line's
// option for it, the range of a whole number and the words a choice takes. The command lines and the host
// layer both read it; the defaults are those of the options structs (sweep_options,
// fit_options), which both fill in.

// The values a whole-number setting takes.
struct setting_range {
  double lowest = 1;
  double highest = 2147483647;
};

struct setting_entry {
  const char* name;                    // "memory_limit"
  const char* option;                  // the command line's word for it: "--memory-limit"
  std::optional<setting_range> whole;  // the range of a whole number; none for a setting of another kind
  std::vector<std::string> choices;    // the words a choice takes, in the order they are listed; else none
};

// Every setting named in the engine's messages, in no particular order.
const std::vector<setting_entry>& setting_schema();

// The command line's option for the setting `name` ("--k" for "k", "--memory-limit"
// for "memory_limit"); "--" and the name for a name the schema does not hold.
std::string option_of(std::string_view name);

// The range of the whole-number setting `name` (k, rows, train, reps, predictors,
// threads, seed, maxit, memory_limit); nullopt for a setting that is not one.
std::optional<setting_range> range_of(std::string_view name);

// The words the choice `name` takes (separator, decimal, missing, errors, ties).
const std::vector<std::string>& choices_of(std::string_view name);

// The character a word of {separator} (comma, tab, semicolon, whitespace: a blank) and
// of {decimal} (dot, comma) stands for.
char separator_named(std::string_view word);
char decimal_named(std::string_view word);

// What is wrong with `value` for a whole number in `range`: "0 is below 1", "2.5 is not
// a whole number", "4294967296 is above 4294967295"; "" when nothing is.
std::string range_problem(const setting_range& range, double value);

// The same for the whole-number setting `name`, with the setting in braces ("{threads}:
// 0 is below 1"); "" when nothing is.
std::string whole_number_problem(std::string_view name, double value);
