#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// The model families of a fit, each one small value stated in one place, as R's family
// objects are: the link, its inverse and derivative, the variance function, the
// deviance, the starting means, the checks of a response and, for the study, the draw
// of a response from a mean. "gaussian" is least squares, which the estimators fit by
// their own normal equations; the others are fitted by IRLS (irls.h).

enum class model_kind { gaussian, binomial, poisson };

// A source of uniform deviates in [0, 1) for the response draw: any generator with
// uniform() (splitmix64, minimal_standard), not owned.
struct uniform_source {
  void* generator;
  double (*next)(void* generator);

  template <class Generator>
  static uniform_source of(Generator& generator)
  {
    return {&generator, [](void* g) { return static_cast<Generator*>(g)->uniform(); }};
  }
  double uniform() const { return next(generator); }
};

struct model_row {
  model_kind kind;
  const char* name;       // "gaussian", "binomial", "poisson"
  const char* link_name;  // "identity", "logit", "log"
  const char* responses;  // the responses it takes, in words for --help
  // Whether the link is canonical, so that a row's score is (y - mu) x: every family here.
  bool canonical;
  double (*link)(double mu);             // eta of a mean
  double (*mean)(double eta);            // the inverse link, kept inside the family's range
  double (*mean_derivative)(double eta); // d mu / d eta
  double (*variance)(double mu);
  // A row's term of the deviance: its prior weight times its unit deviance, 0 where y
  // equals mu.
  double (*deviance)(double y, double mu, double weight);
  // The mean IRLS starts from for a row of response y and prior weight w.
  double (*start)(double y, double weight);
  // Why a response cannot be fitted by the family ("is not 0 or 1"), or null.
  const char* (*response_problem)(double y);
  // Why the responses of n rows together cannot be fitted (all of one class), or null.
  const char* (*responses_problem)(const double* y, std::size_t n);
  // Whether a fitted mean reached the edge of the family's range (a probability
  // numerically 0 or 1, a rate numerically 0), and glm's warning when one did.
  bool (*at_boundary)(double mu);
  const char* boundary_warning;
  // A response drawn from the family with mean mu: Bernoulli, Poisson, or mu plus a
  // standard normal deviate.
  double (*draw)(double mu, const uniform_source& uniform);
};

// Every family, gaussian first.
std::span<const model_row> model_table();

// The family of a kind, and of a name (null when no family has it).
const model_row& model_of(model_kind kind);
const model_row* find_model(std::string_view name);

// The families' names joined by ", ".
std::string model_list();

// Whether IRLS fits the family (every one but gaussian, which least squares fits).
inline bool fitted_by_irls(const model_row& family) { return family.kind != model_kind::gaussian; }
