#include "estimators/method_table.h"

#include <iostream>

#include "estimators/IBOSS_algorithm.h"
#include "estimators/LEV_algorithm.h"
#include "estimators/NEW_algorithm.h"
#include "estimators/OSMAC_algorithm.h"
#include "estimators/SKETCH_algorithm.h"
#include "estimators/SLEV_algorithm.h"
#include "estimators/SRHT_algorithm.h"
#include "estimators/UNIFORM_algorithm.h"
#include "estimators/VDA_algorithm.h"

namespace {

using request = const fit_request&;

std::uint64_t no_draws(int, int) { return 0; }
std::uint64_t one_shuffle(int rows, int) { return shuffle_draws(rows); }
int same_rows(int rows) { return rows; }

constexpr std::int64_t doubles(std::int64_t count) { return 8 * count; }
constexpr std::int64_t flags(std::int64_t rows) { return rows / 8 + 8; }
// A column-major copy of the design and the row flags: the extreme-value selections.
std::int64_t column_copy(int rows, int p, int) { return doubles(std::int64_t{rows} * p) + flags(rows); }
// A permutation of the rows and their flags.
std::int64_t permutation(int rows, int, int) { return 4LL * rows + flags(rows); }
// Probabilities, their running sums and draw counts of every row, and the k drawn rows.
std::int64_t row_probabilities(int rows, int p, int k)
{
  return doubles(2LL * rows) + 4LL * rows + flags(rows) + doubles(std::int64_t{k} * (p + 2)) + 4LL * k;
}
// k sketch rows with their intercept column.
std::int64_t sketch_rows(int, int p, int k) { return doubles(std::int64_t{k} * (p + 2)); }

std::uint64_t SRHT_draws(int rows, int)
{
  const int padded = SRHT_algorithm::padded_rows(rows);
  return shuffle_draws(padded) + static_cast<std::uint64_t>(padded);  // the flags' shuffle, then one sign per row
}
// The intercept column, the signs and the flags. The zero rows it appends are in the
// room the training set is made with (grown_rows), not counted again here.
std::int64_t SRHT_scratch(int rows, int, int)
{
  const std::int64_t padded = SRHT_algorithm::padded_rows(rows);
  return doubles(padded) + 2 * padded + flags(padded);
}

constexpr method_row table[] = {
    {"full", "least squares on all rows of the training set",
     [](request r, fit_timer& t) {
       return timed_fit(r, t, &UNIFORM_algorithm::Execute_full, &UNIFORM_algorithm::standard_errors,
                        r.data, r.data->n);
     },
     no_draws, false, same_rows, [](int rows, int, int) { return flags(rows); }, true},
    {"new", "least squares on 2p weighted group means, the groups chosen by extreme predictor values",
     [](request r, fit_timer& t) {
       return timed_fit(r, t, &NEW_algorithm::Execute, &NEW_algorithm::standard_errors,
                        r.data, *r.environment.messages);
     },
     no_draws, false, same_rows, column_copy, true},
    {"VDA", "least squares on 2p weighted group means, the groups consecutive blocks of rows",
     [](request r, fit_timer& t) {
       return timed_fit(r, t, &VDA_algorithm::Execute, &VDA_algorithm::standard_errors,
                        r.data, *r.environment.stream, *r.environment.messages);
     },
     one_shuffle, false, same_rows, permutation, true},
    {"IBOSS", "least squares on the rows with extreme predictor values (information-based optimal subdata)",
     [](request r, fit_timer& t) {
       return timed_fit(r, t, &IBOSS_algorithm::Execute, &IBOSS_algorithm::standard_errors,
                        r.data, r.k);
     },
     no_draws, false, same_rows, column_copy, true},
    {"uniform", "least squares on a uniform random subsample without replacement",
     [](request r, fit_timer& t) {
       return timed_fit(r, t, &UNIFORM_algorithm::Execute, &UNIFORM_algorithm::standard_errors,
                        r.data, r.k, *r.environment.stream);
     },
     one_shuffle, false, same_rows, permutation, true},
    {"SLEV", "weighted least squares on k distinct rows drawn by statistical leverage",
     [](request r, fit_timer& t) {
       return timed_fit(r, t, &SLEV_algorithm::Execute, &SLEV_algorithm::standard_errors,
                        r.data, r.k, r.environment.seed);
     },
     no_draws, false, same_rows, row_probabilities, true},
    {"SRHT", "least squares on k rows of a randomized Walsh-Hadamard transform of the data",
     [](request r, fit_timer& t) {
       return timed_fit(r, t, &SRHT_algorithm::Execute, &SRHT_algorithm::standard_errors,
                        r.data, r.k, *r.environment.stream);
     },
     SRHT_draws, true, SRHT_algorithm::padded_rows, SRHT_scratch, true},
    {"IBOSS_ADJUST", "IBOSS with the intercept recomputed from the means of all rows",
     [](request r, fit_timer& t) {
       return timed_fit(r, t, &IBOSS_algorithm::Execute_adjust, &IBOSS_algorithm::standard_errors_adjusted,
                        r.data, r.k);
     },
     no_draws, false, same_rows, column_copy, true},
    {"LEV_SHRINK", "weighted least squares on k draws with replacement by 0.9 leverage/S + 0.1/n",
     [](request r, fit_timer& t) {
       return timed_fit(r, t, &LEV_algorithm::Execute, &LEV_algorithm::standard_errors,
                        r.data, r.k, LEV_algorithm::variant::shrunk, r.environment.seed);
     },
     no_draws, false, same_rows, row_probabilities, true},
    {"LEV_UNW", "unweighted least squares on k draws with replacement by leverage/S",
     [](request r, fit_timer& t) {
       return timed_fit(r, t, &LEV_algorithm::Execute, &LEV_algorithm::standard_errors,
                        r.data, r.k, LEV_algorithm::variant::unweighted, r.environment.seed);
     },
     no_draws, false, same_rows, row_probabilities, true},
    {"OSMAC_A", "optimal subsampling with a uniform pilot, A-optimal scores |e| ||M^-1 x||; weighted fit of k draws",
     [](request r, fit_timer& t) {
       return timed_fit(r, t, &OSMAC_algorithm::Execute, &OSMAC_algorithm::standard_errors,
                        r.data, r.k, OSMAC_algorithm::criterion::A, r.environment.seed);
     },
     no_draws, false, same_rows, row_probabilities, true},
    {"OSMAC_L", "optimal subsampling with a uniform pilot, L-optimal scores |e| ||x||; weighted fit of k draws",
     [](request r, fit_timer& t) {
       return timed_fit(r, t, &OSMAC_algorithm::Execute, &OSMAC_algorithm::standard_errors,
                        r.data, r.k, OSMAC_algorithm::criterion::L, r.environment.seed);
     },
     no_draws, false, same_rows, row_probabilities, true},
    {"countsketch", "least squares on a k-row count sketch (random bucket and sign per row); cost O(n p)",
     [](request r, fit_timer& t) {
       return timed_fit(r, t, &SKETCH_algorithm::Execute, &SKETCH_algorithm::standard_errors,
                        r.data, r.k, SKETCH_algorithm::sketch::count, r.environment.seed);
     },
     no_draws, false, same_rows, sketch_rows, true},
    {"gaussian", "least squares on a k-row Gaussian sketch; cost O(n k p), so not in 'all'",
     [](request r, fit_timer& t) {
       return timed_fit(r, t, &SKETCH_algorithm::Execute, &SKETCH_algorithm::standard_errors,
                        r.data, r.k, SKETCH_algorithm::sketch::gaussian, r.environment.seed);
     },
     no_draws, false, same_rows, sketch_rows, false},
};

}  // namespace

std::span<const method_row> method_table() { return table; }

const method_row* find_method(std::string_view name)
{
  for (const method_row& row : table)
    if (name == row.name) return &row;
  return nullptr;
}

std::string method_list()
{
  std::string list;
  for (const method_row& row : table) list += (list.empty() ? "" : ", ") + std::string(row.name);
  return list;
}

std::vector<std::string> all_method_names()
{
  std::vector<std::string> names;
  for (const method_row& row : table)
    if (row.in_all) names.emplace_back(row.name);
  return names;
}
