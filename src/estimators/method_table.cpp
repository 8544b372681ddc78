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
int same_rows(int rows) { return rows; }

constexpr method_row table[] = {
    {"full", "least squares on all rows of the training set",
     [](request r, fit_timer& t) {
       return timed_fit(r, t, &UNIFORM_algorithm::Execute_full, &UNIFORM_algorithm::standard_errors,
                        r.data, r.data->n);
     },
     no_draws, false, same_rows, UNIFORM_algorithm::full_scratch_bytes, true, true, true},
    {"new", "least squares on 2p weighted group means, the groups chosen by extreme predictor values",
     [](request r, fit_timer& t) {
       return timed_fit(r, t, &NEW_algorithm::Execute, &NEW_algorithm::standard_errors,
                        r.data, r.messages());
     },
     no_draws, false, same_rows, NEW_algorithm::scratch_bytes, true, true, false},
    {"VDA", "least squares on 2p weighted group means, the groups consecutive blocks of rows",
     [](request r, fit_timer& t) {
       return timed_fit(r, t, &VDA_algorithm::Execute, &VDA_algorithm::standard_errors,
                        r.data, r.stream(), r.messages());
     },
     VDA_algorithm::shared_draws, false, same_rows, VDA_algorithm::scratch_bytes, true, true, false},
    {"IBOSS", "least squares on the rows with extreme predictor values (information-based optimal subdata)",
     [](request r, fit_timer& t) {
       return timed_fit(r, t, &IBOSS_algorithm::Execute, &IBOSS_algorithm::standard_errors,
                        r.data, r.k);
     },
     no_draws, false, same_rows, IBOSS_algorithm::scratch_bytes, true, true, false},
    {"uniform", "least squares on a uniform random subsample without replacement",
     [](request r, fit_timer& t) {
       return timed_fit(r, t, &UNIFORM_algorithm::Execute, &UNIFORM_algorithm::standard_errors,
                        r.data, r.k, r.stream());
     },
     UNIFORM_algorithm::shared_draws, false, same_rows, UNIFORM_algorithm::scratch_bytes, true, true, false},
    {"SLEV", "weighted least squares on k distinct rows drawn by statistical leverage",
     [](request r, fit_timer& t) {
       return timed_fit(r, t, &SLEV_algorithm::Execute, &SLEV_algorithm::standard_errors,
                        r.data, r.k, r.environment.seed);
     },
     no_draws, false, same_rows, SLEV_algorithm::scratch_bytes, true, true, false},
    {"SRHT", "least squares on k rows of a randomized Walsh-Hadamard transform of the data",
     [](request r, fit_timer& t) {
       return timed_fit(r, t, &SRHT_algorithm::Execute, &SRHT_algorithm::standard_errors,
                        r.data, r.k, r.stream());
     },
     SRHT_algorithm::shared_draws, true, SRHT_algorithm::padded_rows, SRHT_algorithm::scratch_bytes, true, true, false},
    {"IBOSS_ADJUST", "IBOSS with the intercept recomputed from the means of all rows",
     [](request r, fit_timer& t) {
       return timed_fit(r, t, &IBOSS_algorithm::Execute_adjust, &IBOSS_algorithm::standard_errors_adjusted,
                        r.data, r.k);
     },
     no_draws, false, same_rows, IBOSS_algorithm::scratch_bytes, true, false, false},
    {"LEV_SHRINK", "weighted least squares on k draws with replacement by 0.9 leverage/S + 0.1/n",
     [](request r, fit_timer& t) {
       return timed_fit(r, t, &LEV_algorithm::Execute, &LEV_algorithm::standard_errors,
                        r.data, r.k, LEV_algorithm::variant::shrunk, r.environment.seed);
     },
     no_draws, false, same_rows, LEV_algorithm::scratch_bytes, true, false, false},
    {"LEV_UNW", "unweighted least squares on k draws with replacement by leverage/S",
     [](request r, fit_timer& t) {
       return timed_fit(r, t, &LEV_algorithm::Execute, &LEV_algorithm::standard_errors,
                        r.data, r.k, LEV_algorithm::variant::unweighted, r.environment.seed);
     },
     no_draws, false, same_rows, LEV_algorithm::scratch_bytes, true, false, false},
    {"OSMAC_A", "optimal subsampling with a uniform pilot, A-optimal scores |e| ||M^-1 x||; weighted fit of k draws",
     [](request r, fit_timer& t) {
       return timed_fit(r, t, &OSMAC_algorithm::Execute, &OSMAC_algorithm::standard_errors,
                        r.data, r.k, OSMAC_algorithm::criterion::A, r.environment.seed);
     },
     no_draws, false, same_rows, OSMAC_algorithm::scratch_bytes, true, false, false},
    {"OSMAC_L", "optimal subsampling with a uniform pilot, L-optimal scores |e| ||x||; weighted fit of k draws",
     [](request r, fit_timer& t) {
       return timed_fit(r, t, &OSMAC_algorithm::Execute, &OSMAC_algorithm::standard_errors,
                        r.data, r.k, OSMAC_algorithm::criterion::L, r.environment.seed);
     },
     no_draws, false, same_rows, OSMAC_algorithm::scratch_bytes, true, false, false},
    {"countsketch", "least squares on a k-row count sketch (random bucket and sign per row); cost O(n p)",
     [](request r, fit_timer& t) {
       return timed_fit(r, t, &SKETCH_algorithm::Execute, &SKETCH_algorithm::standard_errors,
                        r.data, r.k, SKETCH_algorithm::sketch::count, r.environment.seed);
     },
     no_draws, false, same_rows, SKETCH_algorithm::count_scratch_bytes, true, false, false},
    {"gaussian", "least squares on a k-row Gaussian sketch; cost O(n k p), so not in 'all'",
     [](request r, fit_timer& t) {
       return timed_fit(r, t, &SKETCH_algorithm::Execute, &SKETCH_algorithm::standard_errors,
                        r.data, r.k, SKETCH_algorithm::sketch::gaussian, r.environment.seed);
     },
     no_draws, false, same_rows, SKETCH_algorithm::gaussian_scratch_bytes, false, false, false},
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

std::vector<std::string> study_method_names()
{
  std::vector<std::string> names;
  for (const method_row& row : table)
    if (row.in_study) names.emplace_back(row.name);
  return names;
}

const char* time_baseline_name()
{
  for (const method_row& row : table)
    if (row.time_baseline) return row.name;
  return nullptr;
}
