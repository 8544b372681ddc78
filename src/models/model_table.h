#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// The models a fit can fit, each one value in a table stated in one place, as R's family
// objects are: how it is solved, its coefficients, and per row its loss term, score,
// information weight and working response (through its link, inverse link, derivative
// and variance function); the residual size optimal subsampling scores by; its pilot
// rule; the words of its errors; the checks of a response and, for the study, the draw
// of a response from a mean. Least squares ("gaussian") is a model like the others, the
// one its solver (solver.h) solves in one step.

enum class model_kind { gaussian, binomial, poisson, multinomial, quantile };

// The parameters a model may have besides its coefficients, set by the fit: quantile
// regression's tau, the quantile fitted, in (0, 1), and the B subsamples its
// subsampling fits average. The other models have none.
struct model_parameters {
  double tau = 0.5;
  int subsamples = 5;
};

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

// How a model's estimate is found from the Gram sums of its rows.
enum class model_solver {
  normal_equations,  // one weighted least-squares solve: least squares
  irls,              // glm.fit's steps of iteratively reweighted least squares
  newton_classes,    // Newton's steps on a block of coefficients a class past the first (class_solver.h)
  interior_point     // a log-barrier interior point ending at a vertex (quantile_solver.h): quantile regression
};

// The pilot a two-step method fits a model on first.
enum class pilot_rule {
  uniform,      // rows drawn uniformly without replacement, weight 1
  case_control  // as many rows of each class, weighted by the class's inverse inclusion rate
};

struct model_row {
  model_kind kind;
  const char* name;         // "gaussian", "binomial", "poisson": the family's name
  const char* description;  // "least squares", ... for --help
  const char* link_name;    // "identity", "logit", "log"
  const char* responses;    // the responses it takes, in words for --help
  model_solver solver;
  // Blocks of p + 1 coefficients (intercept first) the estimate holds: 1, or 0 for a
  // model of several classes, a block a class past the first, as many as the response has.
  int coefficient_blocks;
  // Whether the link is canonical, so that a row's score is (y - mu) x: every family here.
  bool canonical;
  double (*link)(double mu);             // eta of a mean
  double (*mean)(double eta);            // the inverse link, kept inside the family's range
  double (*mean_derivative)(double eta); // d mu / d eta
  double (*variance)(double mu);
  // A row's loss term: its prior weight times its unit deviance (for least squares its
  // weighted squared residual), 0 where y equals mu.
  double (*deviance)(double y, double mu, double weight);
  const char* loss_name;  // what the sum of the loss terms is called in the output
  // What optimal subsampling scores a row by: the size of its residual, |y - mu|.
  double (*residual_size)(double y, double mu);
  pilot_rule pilot;
  // The words of the errors robust to a wrong variance function, for the output.
  const char* robust_errors;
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
  // For a model with parameters (quantile regression): its loss term and the residual
  // size optimal subsampling scores by, at the fit's parameters; null for the others,
  // whose deviance and residual_size are these.
  double (*parametric_loss)(double y, double mu, double weight, const model_parameters& parameters) = nullptr;
  double (*parametric_residual_size)(double y, double mu, const model_parameters& parameters) = nullptr;
};

// Every model, least squares first.
std::span<const model_row> model_table();

// The models, each defined in a file of its own (least_squares.cpp, ...).
const model_row& least_squares_model();
const model_row& logistic_model();
const model_row& poisson_model();
const model_row& multinomial_model();
const model_row& quantile_model();

// The family of a kind, and of a name (null when no family has it).
const model_row& model_of(model_kind kind);
const model_row* find_model(std::string_view name);

// The families' names joined by ", ".
std::string model_list();

// Whether IRLS fits the model (every one but least squares, solved in one step).
inline bool fitted_by_irls(const model_row& model) { return model.solver == model_solver::irls; }

// A row's loss term and residual size at the fit's parameters.
inline double loss_term(const model_row& model, double y, double mu, double weight, const model_parameters& parameters)
{
  return model.parametric_loss ? model.parametric_loss(y, mu, weight, parameters) : model.deviance(y, mu, weight);
}
inline double residual_size_of(const model_row& model, double y, double mu, const model_parameters& parameters)
{
  return model.parametric_residual_size ? model.parametric_residual_size(y, mu, parameters)
                                        : model.residual_size(y, mu);
}
// Whether the model's response is one of several classes, its estimate a block a class
// past the first, fitted by class_solver.h: its scalar terms (mean, deviance, ...) are not used.
inline bool fitted_by_classes(const model_row& model) { return model.solver == model_solver::newton_classes; }

// Least squares, the model of a fit that names none.
inline const model_row& least_squares() { return least_squares_model(); }

// A row's terms for a step from its eta and mu (at a step's coefficients, or at the
// start): its loss term, and the working response and information weight of the step
// from there, o its offset and w its prior weight.
struct irls_row {
  double deviance, working, weight;
};
inline irls_row irls_row_of(const model_row& model, double y, double eta, double mu, double offset, double w)
{
  const double d = model.mean_derivative(eta);
  return {model.deviance(y, mu, w), (eta - offset) + (y - mu) / d, w * (d * d) / model.variance(mu)};
}

// A row's score factor at its eta, w (y - mu) mu'(eta) / V(mu) (for a canonical link
// w (y - mu)): the row's score is this times x~, and its square weights the sandwich's meat.
inline double score_factor(const model_row& model, double y, double eta, double w)
{
  const double mu = model.mean(eta);
  double s = w * (y - mu);
  if (!model.canonical) s = s * model.mean_derivative(eta) / model.variance(mu);
  return s;
}
