#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/columns.h"
#include "host/fit.h"
#include "host/read.h"
#include "host/settings.h"
#include "host/study.h"
#include "host/tables.h"
#include "numerics/data.h"

// Every call the Python module makes into the engine, in one place: the host layer's
// (src/host), which R calls too. The bindings convert Python's objects into these
// arguments and the answers back, and nothing else.

// Once, before any other call: a failed internal check raises instead of aborting.
void enter_engine();

std::vector<method_fields> method_rows();
std::vector<family_fields> family_rows();

// The fitted means of the family named `family` at the linear predictors eta[0, n).
void family_means(const std::string& family, const double* eta, double* mean, std::size_t n);

// The range (lowest, highest) of the whole-number setting `name` ("k", "seed",
// "memory_limit"), as the command line takes it; none for a setting that is not one.
std::optional<std::pair<long long, long long>> whole_number_range(const std::string& name);

// The k of a fit of n rows of p predictors that names none.
int fit_default_k(long long n, int p);

// The threads a fit, and a study, use when the caller names none.
int fit_threads();
int study_threads();

// Why a data set of n rows of p predictors cannot be held (more values than a matrix
// may have), in the engine's words; "" when it can.
std::string data_size_problem(long long n, long long p);

// A data set of n rows of p predictors at `rows` (row-major), read where they stand:
// the caller keeps them alive and unchanged while the data set is used.
the_Data data_viewing_rows(const double* rows, int n, int p, std::vector<double> y);

// A data set copied from n values of each of `columns` (any readable type and stride)
// on `threads` threads, and whether its values are finite.
given_data data_copying_columns(const std::vector<typed_column>& columns, int n, const std::vector<double>& y,
                                int threads);

// The words for values that are not finite ("NA/NaN/Inf in the predictors"); "" when
// all are.
std::string non_finite_words(bool finite_predictors, bool finite_responses);

// One method's fit of `data`, its settings checked; `offset` n values or none.
host_fit_result fit_data(const the_Data& data, const host_fit_settings& settings, const std::vector<double>& offset);

// The coefficients' lines (estimate, se, statistic, p-value, interval) at `level` of
// an estimate with errors `se`, Student t on `df` (the normal quantile when infinite).
std::vector<coefficient_line> lines_at(const std::vector<double>& estimate, const std::vector<double>& se, double df,
                                       double level);

// The quantile of Student's t on `df` (normal when infinite) at p, and the upper tail
// of the F distribution on d1 and d2 at f.
double t_quantile(double p, double df);
double f_tail(double f, double d1, double d2);

// The study of `settings` (the command line's options by their names, see
// study_options_of) on `data` (moved in) or, without, on the file or design of the
// settings. Refused settings give status 2 and the problem as the messages. Settings
// are named in braces.
host_study_result run_study(const host_settings& settings, std::optional<the_Data> data,
                            const host_study_hooks& hooks);

// The summary table of a study's rows at `level`.
summary_table summarize_rows(const study_rows& rows, double level);

// The data file at `path` read with the columns and dialect of `settings`, on
// `threads` threads (default every core).
host_read_result read_file(const std::string& path, const host_settings& settings, std::optional<int> threads);
