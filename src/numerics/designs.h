#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "numerics/data.h"
#include "numerics/random.h"

// The synthetic predictor designs by name, for the programs that offer them.

// "normal", "correlated", "mixture", "lognormal", "t", "uniform".
const std::vector<std::string>& design_names();
bool known_design(const std::string& name);
// The names joined by ", ", for help texts and messages.
std::string design_list();

// Fills the predictors of `data` with the named design from a generator seeded with
// `seed`, on up to `threads` threads (the same values on any number); the "mixture"
// design also draws its labels from `labels`. The name must be known.
void generate_design(the_Data& data, const std::string& name, std::uint64_t seed,
                     rand_stream& labels = process_stream(), int threads = 1);

// A whole synthetic data set: a design and responses from given coefficients.
struct data_set_recipe {
  std::string design = "t";                   // a name of design_names()
  int rows = 0;                               // observations (the programs default to the study's)
  int predictors = 0;                         // predictor columns (the programs default to the study's)
  std::vector<double> beta;                   // predictors+1 coefficients, intercept first; empty: all 1.0
  std::string noise = "normal";               // "normal", or "chi2" (standardised chi-squared, 1 degree)
};

// The design from `seed`, then the responses from seed + 1, on up to `threads` threads.
the_Data generate_data_set(const data_set_recipe& recipe, std::uint64_t seed, rand_stream& labels = process_stream(),
                           int threads = 1);
