#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "numerics/data.h"
#include "numerics/family.h"
#include "numerics/random.h"

// The synthetic designs: the generators that fill a data set's predictors or
// responses, and the designs by name for the programs that offer them. Each generator
// draws its deviates from a private minimal-standard generator seeded with `seed`, cell
// by cell in row-major order, and makes them on up to `threads` threads with the same
// values (the t design on one).

// Uniform deviates in [0, 1).
void uniform_design(the_Data& data, std::uint64_t seed, int threads = 1);
// Standard normal deviates.
void normal_design(the_Data& data, std::uint64_t seed, int threads = 1);
// z / sqrt(2) + c with c = (a deviate drawn at the start of each row) / sqrt(2):
// variance 1, pairwise correlation 0.5.
void correlated_design(the_Data& data, std::uint64_t seed, int threads = 1);
// The correlated design plus 1 or minus 1 by a label per row: n draws of `labels`, odd
// for plus, all made before the first deviate.
void mixture_design(the_Data& data, std::uint64_t seed, rand_stream& labels, int threads = 1);
// exp(z).
void lognormal_design(the_Data& data, std::uint64_t seed, int threads = 1);
// Student t with 3 degrees of freedom: z * sqrt(3 / G), G chi-squared with 3 degrees.
void t_design(the_Data& data, std::uint64_t seed);
// Responses from beta (p+1 values, intercept first) and the predictors in place: one
// deviate per row, added first, then the intercept, then the slopes in order.
void normal_responses(the_Data& data, const std::vector<double>& beta, std::uint64_t seed, int threads = 1);
// The same with the deviates of the polar method over `generator`, on one thread: a
// generator of 64 bits of state, so that the streams of many seeds do not overlap as
// the minimal-standard generator's 2^31 states would.
void normal_responses(the_Data& data, const std::vector<double>& beta, splitmix64 generator);
// The same with the standardised chi-squared noise (z^2 - 1) / sqrt(2).
void chi_squared_responses(the_Data& data, const std::vector<double>& beta, std::uint64_t seed, int threads = 1);

// Responses drawn from `family` with the means of beta (p+1 values, intercept first):
// row by row in order, eta = the intercept, then the slopes in order, mu =
// family.mean(eta), and the response family.draw(mu) from `generator`, on one thread
// (a Poisson draw takes a varying number of uniforms).
void family_responses(the_Data& data, const std::vector<double>& beta, const glm_family& family,
                      splitmix64 generator);

// The coefficients a generated design's responses are drawn with under a family, p+1
// values, intercept first: gaussian all 1.0; binomial intercept 0 and slopes
// +1/sqrt(p), -1/sqrt(p), ... alternately, so that on a standardised design eta has sd
// 1 and the classes are near even (a design of positive values too, with p even);
// poisson intercept 1 and slopes +0.5/sqrt(p), -0.5/sqrt(p), ..., so that eta stays far
// below the 709 at which exp overflows for any design's values short of 1000.
std::vector<double> design_coefficients(family_kind family, int p);
// The same as a rule in words, for help texts.
std::string design_coefficients_text(family_kind family);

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
  // The family the responses are drawn from, when IRLS fits it (family_responses,
  // from splitmix64(seed + 1)); null or gaussian: beta plus `noise`.
  const glm_family* family = nullptr;
};

// The design from `seed`, then the responses from seed + 1, on up to `threads` threads
// (those of a family fitted by IRLS on one).
the_Data generate_data_set(const data_set_recipe& recipe, std::uint64_t seed, rand_stream& labels = process_stream(),
                           int threads = 1);
