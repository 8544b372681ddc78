#pragma once

#include <cstdint>
#include <cmath>
#include <iostream>
#include <limits>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "estimators/drawn_rows.h"
#include "estimators/sampling_rule.h"
#include "io/row_stream.h"
#include "numerics/clock.h"
#include "numerics/data.h"
#include "models/model_table.h"
#include "numerics/fit_status.h"
#include "models/quantile_solver.h"
#include "models/solver.h"
#include "numerics/least_squares.h"
#include "numerics/random.h"
#include "numerics/select.h"
#include "numerics/standard_errors.h"

// The methods: one row per estimation method, the one place that knows how each is
// fitted, what it draws and what it costs. Every layer above asks this table.

// What a fit draws from and writes to besides its data set. Every caller names its
// stream and its messages; the seed of a method's own generator is the wall clock
// unless the caller pins it.
struct fit_environment {
  rand_stream* stream = nullptr;     // the shared stream of "uniform", "VDA" and "SRHT"; not owned
  std::ostream* messages = nullptr;  // where "new" and "VDA" report an empty group; not owned
  seed_source seed;                  // the seed of a method's own generator ("SLEV" and the newer ones)
  bool standard_errors = false;      // whether each fit also gives its standard errors (untimed)
  bool robust_errors = false;        // those errors robust to unequal variances (HC1) where a method offers them
  // Whether the errors of a fit weighted by 1/pi under a family are for the full fit of
  // the rows (its sandwich alone) instead of the model's parameter.
  bool errors_for_full_fit = false;
  int threads = 1;                   // threads a fit may use inside it, with the same bits on any number
  tie_rule ties = tie_rule::all;     // what the extreme-value selections do with values equal to a cut
  // Whether the fit leaves out the columns of its system aliased with earlier ones, as
  // lm does (see aliasing_rule); data_analysis's study solves as specified instead.
  bool drop_aliased = true;
  // Whether a fit that cannot mean anything ("new" or "VDA" with an empty group) gives
  // NaN and one line on messages naming the group and its column, as the tools do on
  // a user's data; otherwise it runs as data_analysis's study specifies.
  bool explain_failures = false;
  const std::vector<std::string>* predictor_names = nullptr;  // the columns those lines name; x1, x2, ... when null
  // The model fitted (least squares by default) and how IRLS stops for those it fits.
  const model_row* family = &least_squares();
  irls_control irls = {};
  model_parameters parameters = {};  // the model's parameters (quantile regression's tau and B)
  // Whether a fit that draws rows of the data keeps them in its result (fit_result::drawn).
  bool keep_drawn_rows = false;
  // How OSMAC_A and OSMAC_L draw and (under binomial) fit their rows; the other methods ignore it.
  sampling_rule sampling = {};
};

// What a fit reads.
struct fit_request {
  the_Data* data = nullptr;     // the training set; changed only by a method whose row says so
  int k = 0;                    // the subsample size (sketch rows for the sketches)
  fit_environment environment;  // its draws, messages and seed, and whether it gives errors
  const double* offset = nullptr;  // data->n values added to the rows' linear predictors; null for none

  // The family, the offset and IRLS's rule, as an estimator takes them.
  glm_model model() const { return {environment.family, offset, environment.irls}; }

  rand_stream& stream() const
  {
    STUDY_CHECK(environment.stream != nullptr);
    return *environment.stream;
  }
  std::ostream& messages() const
  {
    STUDY_CHECK(environment.messages != nullptr);
    return *environment.messages;
  }
  // The errors operation the request asks for, of a method that offers both.
  template <class Operation>
  Operation errors(Operation ordinary, Operation robust) const
  {
    return environment.robust_errors ? robust : ordinary;
  }
};

// What a streamed fit reads: the rows of a stream, read in passes and never held
// (estimators/stream_steps.h), the offsets coming with the rows. The stream's threads
// are the fit's.
struct stream_request {
  row_stream* rows = nullptr;
  int k = 0;
  fit_environment environment;  // its seed and errors; the stream and messages of in-memory fits are unused
  // Whether the rows are in memory, where a fit may hold a value a row (8 bytes a row)
  // to spare computing it again in a later pass; its bits are the same either way.
  bool rows_in_memory = false;

  row_stream& stream() const
  {
    STUDY_CHECK(rows != nullptr);
    return *rows;
  }
};

// What a fit gives.
struct fit_result {
  std::vector<double> estimate;  // p+1 coefficients, intercept first
  coefficient_errors errors;     // their standard errors when asked for, else empty
  std::int64_t rows_used = 0;    // the rows (sketch rows, group means) the estimate was fitted on
  // p+1 flags: the coefficients aliased in the system the fit solved last (its
  // estimate's, also when it made a pilot fit first), whose estimate is NaN, as lm's
  // NA; none when the fit does not drop aliased columns.
  std::vector<bool> aliased;
  fit_status status = fit_status::fitted;  // how it ended, and why there is no estimate when there is none
  std::optional<glm_summary> glm = {};        // what IRLS reports, for a fit by IRLS
  // The rows it drew, when its environment keeps them and it fits rows of the data it
  // drew; none for a fit of every row or of rows it made.
  std::optional<drawn_rows> drawn = {};
  std::optional<quantile_summary> quantile = {};  // what a quantile fit reports
  // Of a fit whose estimate is its drawn rows' own fit without offset plus these p+1
  // values (LCC's pilot); empty for a fit whose estimate is its rows' fit.
  std::vector<double> shift = {};
  // Of a model of several classes, every class's label, the baseline's first: the
  // estimate holds a block of p + 1 coefficients for each class past it. Empty for a
  // model of one block.
  std::vector<std::string> class_labels = {};
};

// The span a fit's time covers: from just before its estimator is constructed to the
// return of its fit operation, so that neither destruction nor scoring counts.
class fit_timer {
 public:
  explicit fit_timer(nanosecond_clock clock = monotonic_clock_ns) : clock_(clock) {}
  void start() { start_ = clock_(); }
  void stop() { stop_ = clock_(); }
  std::int64_t nanoseconds() const { return stop_ - start_; }

 private:
  nanosecond_clock clock_;
  std::int64_t start_ = 0;
  std::int64_t stop_ = 0;
};

// The values most rows take, which a row leaves out.
inline std::uint64_t no_shared_draws(int, int) { return 0; }
inline int rows_unchanged(int rows) { return rows; }

// A set of families, one bit a model_kind.
constexpr unsigned family_bit(model_kind kind) { return 1u << static_cast<unsigned>(kind); }
inline constexpr unsigned gaussian_only = family_bit(model_kind::gaussian);
inline constexpr unsigned every_family =
    family_bit(model_kind::gaussian) | family_bit(model_kind::binomial) | family_bit(model_kind::poisson);
inline constexpr unsigned quantile_bit = family_bit(model_kind::quantile);

// Whether a request fits quantile regression (by its own methods, QUANTILE_algorithm.h).
inline bool by_interior_point(const fit_environment& environment)
{
  return environment.family->solver == model_solver::interior_point;
}

// One method. A row names the fields that differ from the defaults.
struct method_row {
  const char* name;         // the method's name, matched exactly
  const char* description;  // one line, for --help and the README
  // Constructs the estimator and fits it, the timer around both; then, when asked
  // and outside the timer, the standard errors of the fit.
  fit_result (*fit)(const fit_request& request, fit_timer& timer);
  // Values drawn from the shared stream in one fit on a training set of `rows` rows
  // (0 for a method with a generator of its own), as its class states them.
  std::uint64_t (*shared_draws)(int rows, int k) = no_shared_draws;
  // Whether the fit overwrites its data set, so that no method may fit that data
  // set after it.
  bool overwrites_data = false;
  // The rows the fit enlarges its data set to (rows itself for most).
  int (*grown_rows)(int rows) = rows_unchanged;
  // Memory the fit allocates besides its data set, in bytes, on `rows` rows of p
  // predictors: what a thread needs for it, as its class states it.
  std::int64_t (*scratch_bytes)(int rows, int p, int k);
  // The smallest k the method can fit with on p predictors: p+1 for a fit of k rows or
  // k sketch rows, what gives one row at each end of each column for the extreme-value
  // selections, 0 (none) for the methods that use every row.
  int (*minimum_k)(int p);
  // The rule of its standard errors, in words for --help and the README.
  const char* errors;
  // Whether it offers the errors robust to unequal variances (HC1) instead: the
  // methods whose rule is ordinary least squares on rows of the data.
  bool robust = false;
  // Whether `--methods all` runs it under a family it fits (not a method whose cost
  // grows with rows x k).
  bool in_all;
  // Whether data_analysis's study runs it; the study runs them in table order.
  bool in_study = false;
  // Whether its time is the one the others' times are shown against.
  bool time_baseline = false;
  // Why a fit may use more rows than k, and how to get k, worded with settings in
  // braces; null for a method that never does.
  const char* more_rows_than_k = nullptr;
  // Whether the number of its rows is random, k on average, so that it says so only
  // outside the band of 3 standard deviations about k; and why it may fit fewer.
  bool random_rows = false;
  const char* fewer_rows_than_k = nullptr;
  // What the rows of its fit are, in the plural: "rows" of the data, or what it made
  // of them.
  const char* fitted_rows = "rows";
  // The families it fits (family_bit of each); least squares alone for most.
  unsigned families = gaussian_only;
  // The rule of its standard errors under a family fitted by IRLS, in words; null for
  // a method that fits least squares alone.
  const char* glm_errors = nullptr;
  // Whether its fit by IRLS weights its rows by 1/pi: its deviance is the weighted one,
  // and its rule is its sandwich alone, so that it cannot give the ordinary errors (the
  // inverse information) a caller may ask for.
  bool weighted_glm = false;
  // Memory its fit allocates under a family fitted by IRLS, as scratch_bytes counts it;
  // null when that is scratch_bytes' (a method that fits least squares alone, or one
  // whose scratch_bytes bound the fit of every family it serves).
  std::int64_t (*glm_scratch_bytes)(int rows, int p, int k) = nullptr;
  // The rule of its standard errors under quantile regression, in words; null for a
  // method that does not fit it.
  const char* quantile_errors = nullptr;
  // The fit of a row stream, in passes, holding what stream_bytes bounds and never the
  // rows; null for a method that fits in memory only. On the same rows and seed it
  // gives the same bits whatever the stream's source and threads.
  fit_result (*stream_fit)(const stream_request& request, fit_timer& timer) = nullptr;
  // The passes it reads for a request (at most, for a fit by IRLS), and the rule in
  // words, for --help and the README.
  int (*stream_passes)(const stream_request& request) = nullptr;
  const char* stream_passes_rule = nullptr;
  // The bytes its fit holds besides the stream's own (row_stream::pass_bytes), on p
  // predictors with subsample size k, n rows and `workers` threads: bounded by k and p
  // (and 8 bytes a unit of rows where it says so), never by the rows themselves.
  std::int64_t (*stream_bytes)(int p, int k, std::int64_t n, int workers) = nullptr;
};

// Whether a method fits a row stream.
inline bool streams(const method_row& row) { return row.stream_fit != nullptr; }

// Whether a method fits every row (or every group) whatever k is: it has no minimum
// k, its fit does not depend on k, and a sweep over k reuses its outcome in every k cell.
inline bool fits_every_row(const method_row& row) { return row.minimum_k(1) == 0; }

// The scratch a method's fit of `kind` allocates on `rows` rows of p predictors.
inline std::int64_t scratch_bytes_of(const method_row& row, model_kind kind, int rows, int p, int k)
{
  // A fit by IRLS, or by the interior point (whose arrays of a row IRLS's bound).
  const model_row& model = model_of(kind);
  const bool by_irls =
      (fitted_by_irls(model) || model.solver == model_solver::interior_point) && row.glm_scratch_bytes != nullptr;
  return by_irls ? row.glm_scratch_bytes(rows, p, k) : row.scratch_bytes(rows, p, k);
}

// Every method, in the order `--methods all` runs them.
std::span<const method_row> method_table();

// The row of `name`, or null when no method has that name.
const method_row* find_method(std::string_view name);

// The table's row of `method`; throws std::invalid_argument naming the methods there
// are when it has none.
const method_row& method_named(const std::string& method);

// The names of the table's methods joined by ", ".
std::string method_list();

// Whether a method fits a family.
inline bool serves(const method_row& row, model_kind kind) { return (row.families & family_bit(kind)) != 0; }

// The names of the methods that fit a family, joined by ", ".
std::string methods_serving(model_kind kind);

// The names of the families a method fits, joined by ", ".
std::string families_of(const method_row& row);

// The names `--methods all` runs under a family (those of its methods that fit it), in
// table order.
std::vector<std::string> all_method_names(model_kind kind = model_kind::gaussian);

// A row's minimum k as a rule in p for help texts ("p+1", "2p"; "" for none), read
// off its minimum_k, whose rules are all of the form a p + b.
std::string minimum_k_rule(const method_row& row);

// The methods of data_analysis's study, in the order they run in each replication and
// are reported. "SRHT" overwrites the training set and is last.
std::vector<std::string> study_method_names();

// The name of the method whose time the others' are shown against.
const char* time_baseline_name();

// The fit of an estimator whose fit operation is `fit`: starts the timer, constructs
// Estimator(args...), calls the operation and stops the timer; then, when the request
// asks, takes the standard errors from `errors`, and destroys the estimator only then.
// The rows the fit used come from the estimator's rows_used, outside the timer.
// All of it under the request's aliasing rule; the aliased coefficients are then NaN.
template <class Estimator, class... Args>
fit_result timed_fit(const fit_request& request, fit_timer& timer, std::vector<double> (Estimator::*fit)(),
                     coefficient_errors (Estimator::*errors)(const std::vector<double>&), Args&&... args)
{
  const aliasing_rule rule(request.environment.drop_aliased);
  std::optional<Estimator> estimator;
  timer.start();
  estimator.emplace(std::forward<Args>(args)...);
  fit_result result{((*estimator).*fit)(), {}, 0, {}, fit_status::fitted, std::nullopt, std::nullopt};
  timer.stop();
  result.rows_used = (*estimator).rows_used();
  if constexpr (requires { (*estimator).sampled_rows(); })
    if (request.environment.keep_drawn_rows) result.drawn = (*estimator).sampled_rows();
  if (request.environment.standard_errors) result.errors = ((*estimator).*errors)(result.estimate);
  if constexpr (requires { (*estimator).estimate_shift(); }) result.shift = (*estimator).estimate_shift();
  result.aliased = rule.last_aliased(static_cast<int>(result.estimate.size()));
  for (std::size_t j = 0; j < result.estimate.size(); ++j)
    if (result.aliased[j]) result.estimate[j] = std::numeric_limits<double>::quiet_NaN();
  // An estimator that knows how its fit ended says so; for the others, a coefficient
  // that is not finite (and not aliased) means singular equations, or probabilities
  // that could not be drawn from.
  if constexpr (requires { (*estimator).status(); }) result.status = (*estimator).status();
  if constexpr (requires { (*estimator).class_labels(); }) result.class_labels = (*estimator).class_labels();
  if constexpr (requires { (*estimator).summary(); }) {
    result.glm = (*estimator).summary();
    if (result.glm) result.glm->rank = rank_of(result.aliased);
  }
  bool finite = rank_of(result.aliased) > 0;
  for (std::size_t j = 0; j < result.estimate.size(); ++j)
    if (!result.aliased[j] && !std::isfinite(result.estimate[j])) finite = false;
  if (!finite && has_estimate(result.status)) {
    result.status = fit_status::singular;
    if constexpr (requires { (*estimator).can_select(); })
      if (!(*estimator).can_select()) result.status = fit_status::undrawable;
  }
  return result;
}
