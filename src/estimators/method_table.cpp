/*
 * Binds each method's name to its fits, its memory and pass counts, its smallest k and the wording
 * of its errors, in one constant table that the functions at the end search or list. A row's fit
 * takes a data set in memory; where there is a stream_fit it takes a row stream, and several rows
 * define the first by the second through fit_in_memory. Rows that serve several models branch on
 * the request's environment: classes first, then quantile regression by interior point, then the
 * method's general algorithm. The pass counts must branch as the streamed fits do.
 */
#include "estimators/method_table.h"

#include <iostream>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include "estimators/IBOSS_algorithm.h"
#include "estimators/LCC_algorithm.h"
#include "estimators/class_fits.h"
#include "estimators/LEV_algorithm.h"
#include "estimators/NEW_algorithm.h"
#include "estimators/OSMAC_algorithm.h"
#include "estimators/QUANTILE_algorithm.h"
#include "estimators/RARE_algorithm.h"
#include "estimators/SKETCH_algorithm.h"
#include "estimators/SLEV_algorithm.h"
#include "estimators/SRHT_algorithm.h"
#include "estimators/UNIFORM_algorithm.h"
#include "estimators/VDA_algorithm.h"

namespace {

using request = const fit_request&;

// A fit of k rows (or sketch rows) needs as many as it has coefficients.
int one_row_a_coefficient(int p) { return p + 1; }
// For methods whose fit does not depend on k ("full", "new" and "VDA"); minimum_k_rule turns it
// into an empty rule.
int no_minimum(int) { return 0; }

// A stream's request as the in-memory fits' helpers take it: its environment, no data set.
fit_request fit_request_of(const stream_request& r) { return {nullptr, r.k, r.environment, nullptr}; }

// Where a streamed fit's messages go: the request's, or nowhere.
std::ostream& messages_of(const stream_request& r)
{
  // An ostream without a buffer discards what is written to it. One a thread keeps concurrent fits
  // from sharing its error state, and its lifetime lets the reference outlast this call.
  thread_local std::ostream nowhere(nullptr);
  return r.environment.messages ? *r.environment.messages : nowhere;
}

// How an averaging method meets an empty group in this request.
empty_group_rule empty_groups(request r)
{
  return {r.environment.explain_failures, r.environment.predictor_names};
}

// A method defined once, by its streamed fit: its fit of a data set in memory is that
// fit of the rows where they stand (with their offsets when the request has them), on
// the fit's threads, so that memory and a file give the same bits.
template <fit_result (*stream_fit)(const stream_request&, fit_timer&)>
fit_result fit_in_memory(request r, fit_timer& t)
{
  // This owner must live until stream_fit returns, because the stream request holds a bare pointer
  // to the rows.
  const std::unique_ptr<row_stream> rows = memory_row_stream(*r.data, r.offset, r.environment.threads, "the data");
  // The last member tells the streamed fit that its rows are in memory, which some of the
  // algorithms take as r.rows_in_memory. The environment passes through as it is, so the seed and
  // the choice of errors are those of the request.
  return stream_fit({rows.get(), r.k, r.environment, true}, t);
}

// What that fit holds besides its data set: its streamed fit's bytes and those of a
// pass over rows in memory, on one thread, and `a_row` bytes a row it keeps there.
template <std::int64_t (*stream_bytes)(int p, int k, std::int64_t n, int workers), int a_row = 0>
std::int64_t in_memory_bytes(int rows, int p, int k)
{
  // Only the number of columns is given, so the bytes of a pass can be asked for without
  // allocating the rows being counted.
  const the_Data no_rows(0, p);
  // The product is taken in 64 bits: 16 bytes a row over 200 million rows is 3.2 billion, past the
  // largest int.
  return stream_bytes(p, k, rows, 1) + memory_row_stream(no_rows, nullptr, 1, "")->pass_bytes() +
         std::int64_t{a_row} * rows;
}

// The streamed fits of the methods defined by them, each with the errors its row states.
fit_result LEV_fit(const stream_request& r, fit_timer& t, LEV_algorithm::variant kind)
{
  const fit_request as = fit_request_of(r);
  // Only the unweighted variant is ordinary least squares, so it alone has robust errors to choose
  // from; the weighted fit's errors are a sandwich already.
  const bool ordinary_least_squares = kind == LEV_algorithm::variant::unweighted;
  // The variant and its errors must agree, which is why one function serves both. The seed is
  // handed on without being called here, and r.rows_in_memory tells the algorithm where its rows
  // stand.
  return timed_fit(as, t, &LEV_algorithm::Execute,
                   ordinary_least_squares ? as.errors(&LEV_algorithm::standard_errors, &LEV_algorithm::robust_errors)
                                          : &LEV_algorithm::standard_errors,
                   r.stream(), r.k, kind, r.environment.seed, r.rows_in_memory);
}
// Fixes the variant, so that the function has the two-argument form that fit_in_memory and the
// table's stream_fit take.
fit_result LEV_shrink_fit(const stream_request& r, fit_timer& t)
{
  return LEV_fit(r, t, LEV_algorithm::variant::shrunk);
}
// As LEV_shrink_fit, with the variant whose errors the request may ask to be robust.
fit_result LEV_unweighted_fit(const stream_request& r, fit_timer& t)
{
  return LEV_fit(r, t, LEV_algorithm::variant::unweighted);
}

// The streamed fit of a two-step method with a pilot (OSMAC_algorithm, RARE_algorithm)
// under its criterion, A or L.
template <class Algorithm, OSMAC_algorithm::criterion kind>
fit_result pilot_method_fit(const stream_request& r, fit_timer& t)
{
  // A response of several classes leaves here, before as.model() is used: its pilot, scores and
  // fit are those of class_fits, which takes the criterion as a bool, true for A and false for L.
  if (fitted_by_classes(*r.environment.family))
    return class_osmac_stream_fit(r, t, kind == OSMAC_algorithm::criterion::A);
  const fit_request as = fit_request_of(r);
  // The two constructors differ: OSMAC_algorithm also takes whether the errors are for the full
  // fit and how to sample. With a plain if, both calls would have to compile for either algorithm.
  if constexpr (std::is_same_v<Algorithm, OSMAC_algorithm>)
    return timed_fit(as, t, &Algorithm::Execute, &Algorithm::standard_errors, r.stream(), r.k, kind,
                     r.environment.seed, r.environment.threads, as.model(), r.rows_in_memory,
                     r.environment.errors_for_full_fit, r.environment.sampling);
  else
    return timed_fit(as, t, &Algorithm::Execute, &Algorithm::standard_errors, r.stream(), r.k, kind,
                     r.environment.seed, r.environment.threads, as.model(), r.rows_in_memory);
}
fit_result OSMAC_A_fit(const stream_request& r, fit_timer& t)
{
  // Quantile regression must be caught before pilot_method_fit, which tells classes from the other
  // models but has no case for the interior point.
  if (by_interior_point(r.environment)) return quantile_methods::optimal_A(r, t);
  return pilot_method_fit<OSMAC_algorithm, OSMAC_algorithm::criterion::A>(r, t);
}
fit_result OSMAC_L_fit(const stream_request& r, fit_timer& t)
{
  // The same order of cases as in OSMAC_A_fit, with the L criterion in both branches.
  if (by_interior_point(r.environment)) return quantile_methods::optimal_L(r, t);
  return pilot_method_fit<OSMAC_algorithm, OSMAC_algorithm::criterion::L>(r, t);
}
// Constant function pointers, so that they can be template arguments of rare_event_row.
constexpr auto RARE_A_fit = pilot_method_fit<RARE_algorithm, OSMAC_algorithm::criterion::A>;
constexpr auto RARE_L_fit = pilot_method_fit<RARE_algorithm, OSMAC_algorithm::criterion::L>;

fit_result count_sketch_fit(const stream_request& r, fit_timer& t)
{
  // The temporary request lives to the end of the full expression, so it is still there while
  // timed_fit runs. One kind of errors is given, as the sketch's row declares no robust ones.
  return timed_fit(fit_request_of(r), t, &count_sketch::Execute, &count_sketch::standard_errors, r.stream(), r.k,
                   r.environment.seed, r.environment.threads);
}

// The row of an optimal-subsampling method (OSMAC_A, OSMAC_L): the two differ in their
// criterion alone, which their streamed fit holds.
template <fit_result (*stream_fit)(const stream_request&, fit_timer&)>
constexpr method_row osmac_row(const char* name, const char* description)
{
  // Both the fit in memory and its scratch bytes are derived from stream_fit's side, so a change
  // to the streamed algorithm carries over to memory. No robust flag is set, as the errors are a
  // sandwich already.
  return {.name = name,
          .description = description,
          .fit = fit_in_memory<stream_fit>,
          .scratch_bytes = in_memory_bytes<OSMAC_algorithm::stream_bytes, OSMAC_algorithm::kept_bytes_a_row>,
          .minimum_k = one_row_a_coefficient,
          .errors = "sandwich of the weighted fit (weights 1/pi), normal quantile",
          .in_all = true,
          .fitted_rows = "draws",
          .families = every_family | family_bit(model_kind::multinomial) | quantile_bit,
          .glm_errors = "sandwich of the fit weighted by 1/pi at its estimate, normal quantile",
          .weighted_glm = true,
          .quantile_errors = quantile_methods::subsample_errors,
          .stream_fit = stream_fit,
          .stream_passes =
              [](const stream_request& r) {
                // Has to agree with pilot_method_fit's test for classes. The multinomial count is
                // a fixed 4, whereas OSMAC_algorithm's depends on the family and the sampling.
                if (fitted_by_classes(*r.environment.family)) return class_stream_passes(r, class_method::osmac);
                return OSMAC_algorithm::passes(r.environment.family, r.environment.sampling);
              },
          .stream_passes_rule = OSMAC_algorithm::passes_rule,
          .stream_bytes = OSMAC_algorithm::stream_bytes};
}

// A rare-event method's row, defined by its streamed fit. Not in 'all': it refuses the
// many data sets whose ones outnumber k.
template <fit_result (*stream_fit)(const stream_request&, fit_timer&)>
constexpr method_row rare_event_row(const char* name, const char* description)
{
  // Binomial is the one family listed, so serves() keeps these rows from other models. The scratch
  // bytes include what the algorithm keeps for every row of the data, beyond what a pass over the
  // stream takes.
  return {.name = name,
          .description = description,
          .fit = fit_in_memory<stream_fit>,
          .scratch_bytes = in_memory_bytes<RARE_algorithm::stream_bytes, RARE_algorithm::kept_bytes_a_row>,
          .minimum_k = one_row_a_coefficient,
          .errors = "inverse of the Fisher information of the kept rows' fit with its offsets, normal quantile",
          .in_all = false,
          .more_rows_than_k = RARE_algorithm::more_rows_than_k,
          .families = family_bit(model_kind::binomial),
          .glm_errors = "inverse of the Fisher information of the kept rows' fit with its offsets, normal quantile",
          .stream_fit = stream_fit,
          .stream_passes = [](const stream_request&) { return RARE_algorithm::passes; },
          .stream_passes_rule = RARE_algorithm::passes_rule,
          .stream_bytes = RARE_algorithm::stream_bytes};
}

// The order here is the order of every list built below. Members a row leaves out keep their
// defaults, so a new row must name each one that matters to it. VDA, SRHT, LCC and gaussian give
// no stream_fit; the rest can be fitted from a stream.
constexpr method_row table[] = {
    {.name = "full",
     .description = "least squares on all rows of the training set",
     .fit =
         [](request r, fit_timer& t) {
           // Classes and quantile regression have solvers of their own, so both tests must precede
           // the general fit below.
           if (fitted_by_classes(*r.environment.family)) return class_full_fit(r, t);
           if (by_interior_point(r.environment)) return quantile_methods::full(r, t);
           // The constructor is the one "uniform" uses, with n in the place of k so that all rows
           // are fitted; r.k is not read. process_stream() takes the place of the request's own
           // stream, which this fit leaves untouched.
           return timed_fit(r, t, &UNIFORM_algorithm::Execute_full,
                            r.errors(&UNIFORM_algorithm::standard_errors, &UNIFORM_algorithm::robust_errors),
                            r.data, r.data->n, process_stream(), r.environment.threads, r.model());
         },
     .scratch_bytes = UNIFORM_algorithm::full_scratch_bytes,
     .minimum_k = no_minimum,
     .errors = "ordinary least squares on its rows, Student t",
     .robust = true,
     .in_all = true,
     .in_study = true,
     .time_baseline = true,
     .families = every_family | family_bit(model_kind::multinomial) | quantile_bit,
     .glm_errors = "inverse of the Fisher information of its rows, normal quantile",
     .glm_scratch_bytes = UNIFORM_algorithm::full_glm_scratch_bytes,
     .quantile_errors = "Hendricks-Koenker sandwich with the local density (nid), Student t",
     .stream_fit =
         [](const stream_request& r, fit_timer& t) {
           // The same three cases in the same order as the fit in memory, so that a model reaches
           // the matching solver from either source.
           if (fitted_by_classes(*r.environment.family)) return class_full_stream_fit(r, t);
           if (by_interior_point(r.environment)) return quantile_methods::stream_full(r, t);
           return UNIFORM_algorithm::stream_full(r, t);
         },
     .stream_passes =
         [](const stream_request& r) {
           // These tests must stay in step with .stream_fit above, or the count would describe
           // another solver's passes. For classes and quantile regression the whole request goes
           // in, as the count depends on more than the method.
           if (fitted_by_classes(*r.environment.family)) return class_stream_passes(r, class_method::full);
           if (by_interior_point(r.environment)) return quantile_methods::full_stream_passes(r);
           return UNIFORM_algorithm::full_stream_passes(r);
         },
     .stream_passes_rule = UNIFORM_algorithm::full_stream_passes_rule,
     .stream_bytes = UNIFORM_algorithm::full_stream_bytes},
    {.name = "new",
     .description = "least squares on 2p weighted group means, the groups chosen by extreme predictor values",
     .fit =
         [](request r, fit_timer& t) {
           // k is not passed: the number of groups follows from p. The messages and the rule for
           // empty groups go in because a group chosen by predictor values can turn out to hold no
           // row.
           return timed_fit(r, t, &NEW_algorithm::Execute, &NEW_algorithm::standard_errors,
                            r.data, r.messages(), r.environment.threads, empty_groups(r));
         },
     .scratch_bytes = NEW_algorithm::scratch_bytes,
     .minimum_k = no_minimum,
     .errors = "least squares on the group means weighted by their counts, Student t on G-p-1",
     .in_all = true,
     .in_study = true,
     .fitted_rows = "group means",
     .stream_fit =
         [](const stream_request& r, fit_timer& t) {
           // Named because it is used twice, for timed_fit and for the rule on empty groups.
           const fit_request as = fit_request_of(r);
           // NEW_stream is a class apart from NEW_algorithm, with its own Execute and errors, so
           // the two member pointers have to change together with it. messages_of gives it a
           // stream to write to even when the request has none.
           return timed_fit(as, t, &NEW_stream::Execute, &NEW_stream::standard_errors, r.stream(),
                            messages_of(r), empty_groups(as), r.rows_in_memory);
         },
     .stream_passes = [](const stream_request& r) { return 4 * r.stream().p() + 1; },
     .stream_passes_rule = "p + 2 on up to 2^20 rows (the first column's histogram and its cuts' values, then each "
                           "further column's candidates' values in one pass), else 2p + 1 as a rule: two a column "
                           "(a histogram of its candidates' values, then the values of the bin that holds each "
                           "cut), up to four where such a bin holds more than 2^20 values; and one for the group "
                           "sums",
     .stream_bytes = [](int p, int, std::int64_t, int workers) { return NEW_stream::stream_bytes(p, workers); }},
    {.name = "VDA",
     .description = "least squares on 2p weighted group means, the groups consecutive blocks of rows",
     .fit =
         [](request r, fit_timer& t) {
           // r.stream() belongs to a fit_request here and is not a stream of rows, unlike the
           // function of that name on a stream_request; the rows come in through r.data.
           return timed_fit(r, t, &VDA_algorithm::Execute, &VDA_algorithm::standard_errors,
                            r.data, r.stream(), r.messages(), empty_groups(r));
         },
     .shared_draws = VDA_algorithm::shared_draws,
     .scratch_bytes = VDA_algorithm::scratch_bytes,
     .minimum_k = no_minimum,
     .errors = "least squares on the group means weighted by their counts, Student t on G-p-1",
     .in_all = true,
     .in_study = true,
     .fitted_rows = "group means"},
    {.name = "IBOSS",
     .description = "least squares on the rows with extreme predictor values (information-based optimal subdata)",
     .fit =
         [](request r, fit_timer& t) {
           // The selection in memory takes the rule for ties from the environment, along with the
           // threads and the seed.
           return timed_fit(r, t, &IBOSS_algorithm::Execute,
                            r.errors(&IBOSS_algorithm::standard_errors, &IBOSS_algorithm::robust_errors),
                            r.data, r.k, r.environment.threads, r.environment.ties, r.environment.seed);
         },
     .scratch_bytes = IBOSS_algorithm::scratch_bytes,
     .minimum_k = IBOSS_algorithm::minimum_k,
     .errors = "ordinary least squares on the selected rows, Student t",
     .robust = true,
     .in_all = true,
     .in_study = true,
     .more_rows_than_k = IBOSS_algorithm::more_rows_than_k,
     .stream_fit =
         [](const stream_request& r, fit_timer& t) {
           // Named so that both timed_fit and the choice of errors read the same request.
           const fit_request timed = fit_request_of(r);
           // IBOSS_stream takes neither the rule for ties nor a number of threads, so those
           // settings of the request do not reach the streamed fit from here.
           return timed_fit(timed, t, &IBOSS_stream::Execute,
                            timed.errors(&IBOSS_stream::standard_errors, &IBOSS_stream::robust_errors), r.stream(),
                            r.k, r.environment.seed);
         },
     .stream_passes = [](const stream_request& r) { return IBOSS_stream::passes(r.stream().p(), r.k); },
     .stream_passes_rule = IBOSS_stream::passes_rule,
     .stream_bytes = IBOSS_stream::stream_bytes},
    {.name = "uniform",
     .description = "least squares on a uniform random subsample without replacement",
     .fit =
         [](request r, fit_timer& t) {
           // Goes through a stream of the rows in memory, so that a multinomial fit agrees with
           // the one from a file.
           if (fitted_by_classes(*r.environment.family)) return class_uniform_fit(r, t);
           // Quantile regression defines this method by its streamed fit alone, which
           // fit_in_memory runs over the rows where they stand.
           if (by_interior_point(r.environment)) return fit_in_memory<quantile_methods::uniform>(r, t);
           // The other models have a fit of their own in memory, not the streamed one wrapped: the
           // k rows are drawn with r.stream(), whose use .shared_draws below describes.
           return timed_fit(r, t, &UNIFORM_algorithm::Execute,
                            r.errors(&UNIFORM_algorithm::standard_errors, &UNIFORM_algorithm::robust_errors),
                            r.data, r.k, r.stream(), 1, r.model());
         },
     .shared_draws = UNIFORM_algorithm::shared_draws,
     .scratch_bytes = UNIFORM_algorithm::scratch_bytes,
     .minimum_k = one_row_a_coefficient,
     .errors = "ordinary least squares on the k rows, Student t",
     .robust = true,
     .in_all = true,
     .in_study = true,
     .families = every_family | family_bit(model_kind::multinomial) | quantile_bit,
     .glm_errors = "inverse of the Fisher information of the k rows, normal quantile",
     .glm_scratch_bytes = UNIFORM_algorithm::glm_scratch_bytes,
     .quantile_errors = quantile_methods::subsample_errors,
     .stream_fit =
         [](const stream_request& r, fit_timer& t) {
           // Mirrors the cases of .fit; here the quantile fit is called directly, since r already
           // holds a row stream.
           if (fitted_by_classes(*r.environment.family)) return class_uniform_stream_fit(r, t);
           if (by_interior_point(r.environment)) return quantile_methods::uniform(r, t);
           return UNIFORM_algorithm::stream_uniform(r, t);
         },
     .stream_passes =
         [](const stream_request& r) {
           if (fitted_by_classes(*r.environment.family)) return class_stream_passes(r, class_method::uniform);
           // Two passes whatever the request holds, so no function of quantile_methods is asked.
           if (by_interior_point(r.environment)) return 2;
           return UNIFORM_algorithm::uniform_stream_passes(r);
         },
     .stream_passes_rule = UNIFORM_algorithm::uniform_stream_passes_rule,
     .stream_bytes = UNIFORM_algorithm::uniform_stream_bytes},
    {.name = "SLEV",
     .description = "weighted least squares on k distinct rows drawn by statistical leverage",
     .fit =
         [](request r, fit_timer& t) {
           // The errors are the weighted fit's sandwich, so there is one kind and no call of
           // r.errors.
           return timed_fit(r, t, &SLEV_algorithm::Execute, &SLEV_algorithm::standard_errors,
                            r.data, r.k, r.environment.seed, r.environment.threads);
         },
     .scratch_bytes = SLEV_algorithm::scratch_bytes,
     .minimum_k = one_row_a_coefficient,
     .errors = "sandwich of the weighted fit (weights 1/pi), normal quantile",
     .in_all = true,
     .in_study = true,
     .stream_fit =
         [](const stream_request& r, fit_timer& t) {
           // SLEV_stream is told whether its rows are in memory but gets no number of threads,
           // unlike SLEV_algorithm.
           return timed_fit(fit_request_of(r), t, &SLEV_stream::Execute, &SLEV_stream::standard_errors, r.stream(), r.k,
                            r.environment.seed, r.rows_in_memory);
         },
     .stream_passes = [](const stream_request&) { return SLEV_stream::passes; },
     .stream_passes_rule = SLEV_stream::passes_rule,
     .stream_bytes = SLEV_stream::stream_bytes},
    {.name = "SRHT",
     .description = "least squares on k rows of a randomized Walsh-Hadamard transform of the data",
     .fit =
         [](request r, fit_timer& t) {
           // The transform is done in the data set itself, as .overwrites_data declares, so a
           // caller that needs its rows afterwards must pass a copy. A Walsh-Hadamard transform
           // has a power of two as its length, 1024 for 1000 rows, hence .grown_rows.
           return timed_fit(r, t, &SRHT_algorithm::Execute, &SRHT_algorithm::standard_errors,
                            r.data, r.k, r.stream());
         },
     .shared_draws = SRHT_algorithm::shared_draws,
     .overwrites_data = true,
     .grown_rows = SRHT_algorithm::padded_rows,
     .scratch_bytes = SRHT_algorithm::scratch_bytes,
     .minimum_k = one_row_a_coefficient,
     .errors = "ordinary least squares on the k transformed rows, Student t",
     .in_all = true,
     .in_study = true,
     .fitted_rows = "transformed rows"},
    {.name = "IBOSS_ADJUST",
     .description = "IBOSS with the intercept recomputed from the means of all rows",
     .fit =
         [](request r, fit_timer& t) {
           // Built exactly as IBOSS is. What sets it apart is Execute_adjust and the adjusted
           // errors, which must be used together: the plain errors would report one for an
           // intercept that the fit has replaced.
           return timed_fit(r, t, &IBOSS_algorithm::Execute_adjust,
                            r.errors(&IBOSS_algorithm::standard_errors_adjusted, &IBOSS_algorithm::robust_errors_adjusted),
                            r.data, r.k, r.environment.threads, r.environment.ties, r.environment.seed);
         },
     .scratch_bytes = IBOSS_algorithm::scratch_bytes,
     .minimum_k = IBOSS_algorithm::minimum_k,
     .errors = "IBOSS's for the slopes, none for the intercept",
     .robust = true,
     .in_all = true,
     .more_rows_than_k = IBOSS_algorithm::more_rows_than_k,
     .stream_fit =
         [](const stream_request& r, fit_timer& t) {
           const fit_request timed = fit_request_of(r);
           // The streamed counterpart, again pairing Execute_adjust with the adjusted errors. Its
           // number of passes comes from the same function as IBOSS's.
           return timed_fit(timed, t, &IBOSS_stream::Execute_adjust,
                            timed.errors(&IBOSS_stream::standard_errors_adjusted,
                                         &IBOSS_stream::robust_errors_adjusted),
                            r.stream(), r.k, r.environment.seed);
         },
     .stream_passes = [](const stream_request& r) { return IBOSS_stream::passes(r.stream().p(), r.k); },
     .stream_passes_rule = IBOSS_stream::adjusted_passes_rule,
     .stream_bytes = IBOSS_stream::stream_bytes},
    {.name = "LEV_SHRINK",
     .description = "weighted least squares on k draws with replacement by 0.9 leverage/S + 0.1/n",
     .fit = fit_in_memory<LEV_shrink_fit>,
     .scratch_bytes = in_memory_bytes<LEV_algorithm::stream_bytes, LEV_algorithm::kept_bytes_a_row>,
     .minimum_k = one_row_a_coefficient,
     .errors = "sandwich of the weighted fit (weights 1/pi), normal quantile",
     .in_all = true,
     .fitted_rows = "draws",
     .stream_fit = LEV_shrink_fit,
     .stream_passes = [](const stream_request&) { return LEV_algorithm::passes; },
     .stream_passes_rule = LEV_algorithm::passes_rule,
     .stream_bytes = LEV_algorithm::stream_bytes},
    {.name = "LEV_UNW",
     .description = "unweighted least squares on k draws with replacement by leverage/S",
     .fit = fit_in_memory<LEV_unweighted_fit>,
     .scratch_bytes = in_memory_bytes<LEV_algorithm::stream_bytes, LEV_algorithm::kept_bytes_a_row>,
     .minimum_k = one_row_a_coefficient,
     .errors = "ordinary least squares on the k drawn rows, Student t",
     .robust = true,
     .in_all = true,
     .fitted_rows = "draws",
     .stream_fit = LEV_unweighted_fit,
     .stream_passes = [](const stream_request&) { return LEV_algorithm::passes; },
     .stream_passes_rule = LEV_algorithm::passes_rule,
     .stream_bytes = LEV_algorithm::stream_bytes},
    osmac_row<OSMAC_A_fit>("OSMAC_A", "optimal subsampling with a pilot (uniform; case-control for binomial), A-optimal scores |e| ||M^-1 x||; weighted fit of k draws"),
    osmac_row<OSMAC_L_fit>("OSMAC_L", "optimal subsampling with a pilot (uniform; case-control for binomial), L-optimal scores |e| ||x||; weighted fit of k draws"),
    {.name = "LCC",
     .description = "local case-control (binomial): rows kept with probability c |y - p~| of a pilot fit; their logistic fit plus the pilot's",
     .fit =
         [](request r, fit_timer& t) {
           // Rows are kept by chance, so their number varies with the seed and can differ from k;
           // .random_rows and .fewer_rows_than_k tell callers so. The model goes in although the
           // family is binomial.
           return timed_fit(r, t, &LCC_algorithm::Execute, &LCC_algorithm::standard_errors,
                            r.data, r.k, r.model(), r.environment.seed, r.environment.threads);
         },
     .scratch_bytes = LCC_algorithm::scratch_bytes,
     .minimum_k = one_row_a_coefficient,
     .errors = "inverse of the Fisher information of the kept rows plus the pilot's sandwich, normal quantile",
     .in_all = true,
     .more_rows_than_k = LCC_algorithm::more_rows_than_k,
     .random_rows = true,
     .fewer_rows_than_k = LCC_algorithm::fewer_rows_than_k,
     .families = family_bit(model_kind::binomial),
     .glm_errors = "inverse of the Fisher information of the kept rows plus the pilot's sandwich, normal quantile"},
    rare_event_row<RARE_A_fit>("RARE_A", "rare events (binomial): every one, each zero kept with probability min(1, (k - n1) phi / sum phi), phi = p~ ||M~^-1 x|| of a case-control pilot; logistic fit with offset -log pi"),
    rare_event_row<RARE_L_fit>("RARE_L", "rare events (binomial): every one, each zero kept with probability min(1, (k - n1) phi / sum phi), phi = p~ ||x|| of a case-control pilot; logistic fit with offset -log pi"),
    {.name = "countsketch",
     .description = "least squares on a k-row count sketch (random bucket and sign per row); cost O(n p)",
     .fit = fit_in_memory<count_sketch_fit>,
     .scratch_bytes = in_memory_bytes<count_sketch::stream_bytes>,
     .minimum_k = one_row_a_coefficient,
     .errors = "ordinary least squares on the k sketch rows, Student t",
     .in_all = true,
     .fitted_rows = "sketch rows",
     .stream_fit = count_sketch_fit,
     .stream_passes = [](const stream_request&) { return count_sketch::passes; },
     .stream_passes_rule = count_sketch::passes_rule,
     .stream_bytes = count_sketch::stream_bytes},
    {.name = "gaussian",
     .description = "least squares on a k-row Gaussian sketch; cost O(n k p), so not in 'all'",
     .fit =
         [](request r, fit_timer& t) {
           // Multiplies the rows by k Gaussian rows, which is where the O(n k p) comes from:
           // 1,000,000 rows, k = 1000 and p = 10 take about 10^10 products. It has no streamed
           // fit.
           return timed_fit(r, t, &SKETCH_algorithm::Execute, &SKETCH_algorithm::standard_errors,
                            r.data, r.k, r.environment.seed, r.environment.threads);
         },
     .scratch_bytes = SKETCH_algorithm::scratch_bytes,
     .minimum_k = one_row_a_coefficient,
     .errors = "ordinary least squares on the k sketch rows, Student t",
     .in_all = false,
     .fitted_rows = "sketch rows"},
};

}  // namespace

// A view of static storage: it stays valid for the whole run, owns nothing and allows no change.
std::span<const method_row> method_table() { return table; }

// Compares names exactly, case included: "OSMAC_A" is found and "osmac_a" is not. The pointer is
// into the static table, so it must not be freed.
const method_row* find_method(std::string_view name)
{
  for (const method_row& row : table)
    if (name == row.name) return &row;
  // An unknown name is no error here; callers must test for null, or use method_named, which
  // throws.
  return nullptr;
}

// For names that must exist: the reference it returns refers to the static table and stays valid.
const method_row& method_named(const std::string& method)
{
  const method_row* row = find_method(method);
  // The message quotes the name as given and lists the valid ones, so that it can be shown to a
  // user as it is.
  if (!row) throw std::invalid_argument("'" + method + "' is no method (" + method_list() + ")");
  return *row;
}

std::string method_list()
{
  std::string list;
  // The separator goes in front of each name but the first, which the still empty list reveals:
  // "full, new, VDA" and so on, with no trailing comma.
  for (const method_row& row : table) list += (list.empty() ? "" : ", ") + std::string(row.name);
  return list;
}

// The names come in table order, joined as in method_list. A model that no row serves gives an
// empty string, not an error.
std::string methods_serving(model_kind kind)
{
  std::string list;
  for (const method_row& row : table)
    if (serves(row, kind)) list += (list.empty() ? "" : ", ") + std::string(row.name);
  return list;
}

// The inverse question of methods_serving: the row is fixed and the models vary, so the names
// follow the order of model_table().
std::string families_of(const method_row& row)
{
  std::string list;
  for (const model_row& family : model_table())
    if (serves(row, family.kind)) list += (list.empty() ? "" : ", ") + std::string(family.name);
  return list;
}

// A method must pass both tests. For binomial, for example, RARE_A and RARE_B's counterpart by L
// serve the model but are left out because their in_all is false.
std::vector<std::string> all_method_names(model_kind kind)
{
  std::vector<std::string> names;
  for (const method_row& row : table)
    if (row.in_all && serves(row, kind)) names.emplace_back(row.name);
  return names;
}

// Writes the smallest k as text, so that the wording follows from the function and cannot drift
// from it. It reads the function at p = 1 and p = 2 alone, so it is right only for a minimum_k
// that is linear in p.
std::string minimum_k_rule(const method_row& row)
{
  // The slope and then the constant of a p + b: for p + 1 the values 3 and 2 give a = 1 and b = 2
  // - 1 = 1; for 2p the values 4 and 2 give a = 2 and b = 0.
  const int a = row.minimum_k(2) - row.minimum_k(1);
  const int b = row.minimum_k(1) - a;
  // A method without a minimum has no rule to state, and the empty string says so to the caller.
  if (a == 0 && b == 0) return "";
  // A slope of 1 is written "p", not "1p"; a slope of 0 leaves the text empty for the constant
  // alone.
  std::string rule = a == 0 ? "" : (a == 1 ? "p" : std::to_string(a) + "p");
  // The sign is written apart from the magnitude: a = 1 and b = 1 give "p+1", a = 2 and b = -1
  // give "2p-1". A positive constant with no p before it has no sign, so a = 0 and b = 5 give "5".
  if (b != 0) rule += (b > 0 ? (rule.empty() ? "" : "+") : "-") + std::to_string(b > 0 ? b : -b);
  return rule;
}

// Takes no model, unlike all_method_names. As the table stands it gives the rows from "full" to
// "SRHT", in that order.
std::vector<std::string> study_method_names()
{
  std::vector<std::string> names;
  for (const method_row& row : table)
    if (row.in_study) names.emplace_back(row.name);
  return names;
}

const char* time_baseline_name()
{
  // The first flagged row wins, so the flag belongs on one row alone; at present that is "full".
  for (const method_row& row : table)
    if (row.time_baseline) return row.name;
  // Reached only when no row carries the flag, so callers need to allow for null if the table
  // changes.
  return nullptr;
}
