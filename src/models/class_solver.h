#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "models/solver.h"
#include "numerics/data.h"
#include "numerics/random.h"
#include "numerics/standard_errors.h"

// Maximum likelihood of multinomial (softmax) logistic regression. The response's
// classes 0 .. K (response_classes), class 0 the baseline with coefficients 0, each
// other class k a block b_k of p + 1 coefficients (intercept first), the estimate the
// K blocks in class order; with eta_ik = x~_i'b_k and eta_i0 = 0,
//   p_ik = exp(eta_ik) / sum_l exp(eta_il),
//   the deviance -2 sum_i w_i log p_i,y_i,
//   the score sum_i w_i (s_i (x) x~_i), s_i = (1[y_i = k] - p_ik)_k=1..K the K residuals,
//   the information H = sum_i w_i (W_i (x) x~_i x~_i'), W_i = diag(p_i) - p_i p_i' (K x K),
// p_i the K probabilities past the baseline's. Newton's method, driven by glm.fit's
// rules (irls_steps: the stopping rule on the deviance, and halving), from b = 0: a
// step solves H b_new = H b + score = sum_i w_i ((W_i eta_i + s_i) (x) x~_i). Its block
// (a, b) is the Gram sum of the rows weighted by w_i W_i(a, b), the diagonal block a's
// with the right-hand side too, as working rows of weight w_i W_i(a, a) and working
// response (W_i eta_i + s_i)_a / W_i(a, a): K(K + 1) / 2 weighted Gram passes a step,
// over rows in memory (here, on any threads with the same bits) as over a row stream
// (estimators/class_stream_solver.h). Sums over rows run in row order.

// The classes of a response: its distinct codes, increasing; class c is codes[c].
struct response_classes {
  std::vector<double> codes;
  std::vector<std::int64_t> counts;  // the rows of each

  // K, the classes past the baseline.
  int blocks() const { return codes.empty() ? 0 : static_cast<int>(codes.size()) - 1; }
  // The class of a response, -1 when it is none of them.
  int class_of(double y) const;
  // Each code as text ("0", "2.5"): the names of the classes' blocks.
  std::vector<std::string> labels() const;
  // The classes of both, their counts added.
  void add(const response_classes& more);
  // The deviance of the intercepts alone, -2 sum_c n_c log(n_c / n).
  double null_deviance() const;
};
response_classes classes_of(const double* y, std::size_t n);

// The index of pair (a, b), b <= a, among the K(K + 1) / 2 blocks of a lower triangle.
inline int class_pair(int a, int b) { return a * (a + 1) / 2 + b; }
inline int class_pairs(int K) { return K * (K + 1) / 2; }

// A row's terms at its K linear predictors eta (past the baseline's 0), for response
// class y_class and prior weight w: the K probabilities into p, the K residuals
// w (1[y = k] - p_k) into s, and the row's deviance term -2 w log p_y, returned.
double class_row_terms(const double* eta, int K, int y_class, double w, double* p, double* s);

// Whether a row's probabilities (the K past the baseline's, and the baseline's 1 - their
// sum) reached the edge of the range: one within 10 epsilon of 0 or 1.
bool class_probabilities_at_boundary(const double* p, int K);

// Row i's K linear predictors at beta (K blocks of p + 1; none: 0) into eta.
void class_predictors(const the_Data& data, int i, const std::vector<double>& beta, int K, double* eta);

// A row's step terms from its eta, probabilities and residuals: the K(K + 1) / 2
// weights w W(a, b) into weight (class_pair order), and the K working responses
// (W eta + s)_a / W(a, a) into working.
void class_step_terms(const double* eta, const double* p, const double* s, int K, double w, double* weight,
                      double* working);

// The blocks' Gram sums of a step put together: (a, b) of K(p + 1) x K(p + 1) from the
// lower triangle of pair (a, b)'s sums, its right-hand side from the diagonal blocks'.
void place_class_block(the_Matrix& whole, std::vector<double>* right, int a, int b, const the_Matrix& block,
                       const std::vector<double>& block_right);

// Newton's method on the rows in memory (no offset), on up to `threads` threads with
// the same bits on any number; rows without some class of `classes` are a fit at the
// boundary (fitted probabilities towards 0). The fit's information is H at its estimate (not at the
// last step's start, as IRLS leaves it), the Hessian the errors of a fit by Newton's
// method are taken from.
irls_fit fit_classes(const glm_rows& rows, const response_classes& classes, const irls_control& control,
                     int threads = 1);
// The bytes fit_classes holds on `rows` rows of K classes past the first.
std::int64_t class_fit_bytes(std::int64_t rows, int K);

// H at beta on the rows, its lower triangle.
the_Matrix class_information_at(const glm_rows& rows, const response_classes& classes,
                                const std::vector<double>& beta, int threads = 1);

// The errors robust to a wrong model: the sandwich H^-1 (sum_i w_i^2 (s_i (x) x~_i)(s_i (x) x~_i)') H^-1
// at the fit's beta, H its information, with the normal quantile; with prior weights
// 1/pi_i that of a weighted subsample.
coefficient_errors class_sandwich_errors(const glm_rows& rows, const response_classes& classes, const irls_fit& fit,
                                         int threads = 1);

// Responses drawn from the model with coefficients beta (K blocks of p + 1), row by row
// in order, one uniform u of `generator` a row: the class index c, 0 .. K, of the first
// class whose cumulative probability p_0 + ... + p_c exceeds u (the last when rounding
// leaves u past them all).
void class_responses(the_Data& data, const std::vector<double>& beta, splitmix64 generator);

// The names of a fit's coefficients, every class's label given (the baseline's first): the names (intercept's, predictors') in each
// class's block, "label:name", classes in order.
std::vector<std::string> class_coefficient_names(const std::vector<std::string>& labels,
                                                 const std::vector<std::string>& names);
