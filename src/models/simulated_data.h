#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models/model_table.h"
#include "numerics/data.h"
#include "numerics/designs.h"
#include "numerics/random.h"

// Data sets simulated from a model: a design of numerics/designs.h and responses drawn
// from a model's means.

// Responses drawn from `family` with the means of beta (p+1 values, intercept first):
// row by row in order, eta = the intercept, then the slopes in order, mu =
// family.mean(eta), and the response family.draw(mu) from `generator`, on one thread
// (a Poisson draw takes a varying number of uniforms).
void family_responses(the_Data& data, const std::vector<double>& beta, const model_row& family,
                      splitmix64 generator);

// The coefficients a generated design's responses are drawn with under a family, p+1
// values, intercept first: gaussian all 1.0; binomial intercept 0 and slopes
// +1/sqrt(p), -1/sqrt(p), ... alternately, so that on a standardised design eta has sd
// 1 and the classes are near even (a design of positive values too, with p even);
// poisson intercept 1 and slopes +0.5/sqrt(p), -0.5/sqrt(p), ..., so that eta stays far
// below the 709 at which exp overflows for any design's values short of 1000.
std::vector<double> design_coefficients(model_kind family, int p);
// Multinomial: two blocks, one a class past the baseline (three classes).
// The labels of its classes ("0", "1", "2"), the baseline's first; none for a model of one block.
std::vector<std::string> design_class_labels(model_kind family, int p);
// The same as a rule in words, for help texts.
std::string design_coefficients_text(model_kind family);

// A whole synthetic data set: a design and responses from given coefficients.
struct data_set_recipe {
  std::string design = "t";                   // a name of design_names()
  int rows = 0;                               // observations (the programs default to the study's)
  int predictors = 0;                         // predictor columns (the programs default to the study's)
  std::vector<double> beta;                   // predictors+1 coefficients, intercept first; empty: all 1.0
  std::string noise = "normal";               // "normal", or "chi2" (standardised chi-squared, 1 degree)
  // The model the responses are drawn from, when IRLS fits it (family_responses,
  // from splitmix64(seed + 1)); least squares: beta plus `noise`.
  const model_row* family = &least_squares();
};

// The design from `seed`, then the responses from seed + 1, on up to `threads` threads
// (those of a family fitted by IRLS on one).
the_Data generate_data_set(const data_set_recipe& recipe, std::uint64_t seed, rand_stream& labels = process_stream(),
                           int threads = 1);
