#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "estimators/sampling_rule.h"
#include "fit/setting_schema.h"
#include "numerics/select.h"
#include "study/prepared_data.h"

// Parses argv with `app`. Returns nothing when the program should go on, and
// otherwise its exit status: 0 after --help or --version (printed on `out`), 2 after
// a usage error, reported on `err` as one line "program: message" followed by the
// usage line (a value of the wrong kind worded as the checks word theirs: "--k: 'x'
// is not a whole number"). Nothing is written to `out` on an error.
std::optional<int> parse_command_line(CLI::App& app, int argc, const char* const* argv, std::ostream& out,
                                      std::ostream& err);

// A check of a whole-number option's text, in the words a host's setting is checked
// with: "0 is below 1" for a value below the range, "5 is above 4" above it, "'x' is not
// a whole number" for text that is none, "... is too large" past a long long.
CLI::Validator in_range(const setting_range& range);
// The same from `least` up.
CLI::Validator at_least(long long least);
// The same in the range the settings' schema gives the whole-number setting `setting`.
CLI::Validator in_range_of(std::string_view setting);

// The option that sets a setting of the library's messages, the schema's word for it:
// "--k" for "k", "--memory-limit" for "memory_limit".
std::string option_name(std::string_view setting);

// The value of a --threads option: a whole number of at least 1, or "all" for every
// core this process may run on. Threads that run replications need the shared stream
// positioned at each one's start: only 1 where it cannot be. Throws
// CLI::ValidationError naming the option.
int parse_thread_count(const std::string& text, bool run_replications = true);

// A --methods option: the names in the order they run, or 'all'; its help lists the
// table's methods with their minimum k (and, `with_errors`, their errors' rule).
// `methods` holds the resolved names once parsed (an unknown name, or one named twice,
// is a usage error naming it).
CLI::Option* add_methods_option(CLI::App& app, std::vector<std::string>& methods, const std::string& intro,
                                bool with_errors);

// Makes `option` a list: values separated by commas, each trimmed of the blanks around
// it ("--use 'distance, dep_hour'"). Every list option of every program is one.
CLI::Option* as_list(CLI::Option* option);

// A --data option: a data file, a directory of part files, "-" for standard input, or
// several of them separated by commas or given with --data again, read as one data set;
// sets data.path and data.further_paths.
CLI::Option* add_data_paths_option(CLI::App& app, data_source& data, const std::string& description);

// The options of a data file's columns and dialect: --response, --use, --separator,
// --header and --no-header, --decimal, --missing, --na; returned so that a caller can
// make them exclude other options. --predictors (a free-format file's count) excludes
// them.
std::vector<CLI::Option*> add_data_options(CLI::App& app, data_source& data, CLI::Option* predictors);

// An --errors option, "ordinary" or "robust", setting `robust`.
CLI::Option* add_errors_option(CLI::App& app, bool& robust, const std::string& description);

// --ties exact|all: what IBOSS and IBOSS_ADJUST do with values equal to a cut; the
// default is the rule `ties` holds.
CLI::Option* add_ties_option(CLI::App& app, tie_rule& ties, const std::string& description);

// --sampling replace|poisson and --likelihood weighted|logodds: OSMAC's draws and (under
// binomial) the likelihood of their fit.
void add_sampling_options(CLI::App& app, sampling_rule& rule);

// --memory-limit: the bytes a run may hold, a number of bytes or one with a unit (1G,
// 512M, 2GiB; K, M, G and T count 1024s), at least 1, into `limit`. Its help is the
// same words in every program, then `staying_within`: what the program does to keep
// within them.
CLI::Option* add_memory_limit_option(CLI::App& app, std::optional<long long>& limit,
                                     const std::string& staying_within);

// --family NAME (its help `intro`, then each family with its link, responses and the
// methods that fit it), and IRLS's --epsilon and --maxit, setting `family` and `irls`.
CLI::Option* add_family_options(CLI::App& app, model_kind& family, irls_control& irls, const std::string& intro);
// --tau, the quantile a quantile regression fits, and --subsamples, the B of its subsampling fits.
CLI::Option* add_parameter_options(CLI::App& app, model_parameters& parameters);

// Under a family other than gaussian, `methods` becomes what the methods option lists,
// "all" and no list standing for the methods that fit the family; a name that is no
// method or is named twice is refused as the option's error.
void resolve_methods_of_family(const CLI::Option& methods_option, model_kind family,
                               std::vector<std::string>& methods);

// A program's exit status once its standard output is flushed: `status`, or 1 with a
// message on standard error when standard output could not be written.
int finish_output(const char* program, int status);

// Ends the program on `signal` as its default action does, once the partial files of
// the outputs being written are removed (remove_partial_outputs): an interrupted run
// leaves no partial file behind and every earlier output as it was.
extern "C" void end_on_signal(int signal);

// Ctrl-C (SIGINT), SIGTERM (what mpirun sends the other processes when one fails), a
// hangup and a closed pipe end the program through end_on_signal; a signal the program
// was started to ignore stays ignored. Every program calls it first.
void end_on_signals_without_partial_outputs();
