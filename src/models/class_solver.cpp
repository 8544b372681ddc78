/*
 * Fits a model for a response with K + 1 classes by iteratively reweighted least squares, with the
 * lowest code as the baseline whose predictor is fixed at 0. Each round turns the coefficients
 * into linear predictors, probabilities, scores, weights and working responses per row, then sums
 * these into one system of K blocks a side, which the step control solves. The same row terms and
 * block sums also give the information at other coefficients, the sandwich errors and simulated
 * responses. Coefficients are laid out class after class, intercept first, throughout.
 */
#include "models/class_solver.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "numerics/bytes.h"
#include "numerics/check.h"
#include "numerics/least_squares.h"
#include "numerics/shares.h"

// A binary search, so `codes` must stay in increasing order. The match is exact: with codes 1, 2,
// 5 the value 5 gives 2, and 3 gives -1.
int response_classes::class_of(double y) const
{
  const auto at = std::lower_bound(codes.begin(), codes.end(), y);
  return at != codes.end() && *at == y ? static_cast<int>(at - codes.begin()) : -1;
}

std::vector<std::string> response_classes::labels() const
{
  std::vector<std::string> labels;
  for (double code : codes) {
    char text[40];
    // 17 significant digits tell any two different doubles apart: 1 prints as "1", 0.1 as
    // "0.10000000000000001".
    std::snprintf(text, sizeof text, "%.17g", code);
    labels.emplace_back(text);
  }
  return labels;
}

// Merges by code, keeping `codes` sorted and `counts` in step with it. Codes 1, 3 with counts 4, 2
// and codes 2, 3 with counts 1, 5 become codes 1, 2, 3 with counts 4, 1, 7.
void response_classes::add(const response_classes& more)
{
  for (std::size_t j = 0; j < more.codes.size(); ++j) {
    const auto at = std::lower_bound(codes.begin(), codes.end(), more.codes[j]);
    // The index is taken before the insertion, which invalidates the iterator.
    const auto c = at - codes.begin();
    if (at == codes.end() || *at != more.codes[j]) {
      codes.insert(at, more.codes[j]);
      counts.insert(counts.begin() + c, 0);
    }
    counts[static_cast<std::size_t>(c)] += more.counts[j];
  }
}

// The deviance when each class has its share of the rows as its probability: counts 3 and 1 give
// -6 log(0.75) - 2 log(0.25), about 4.50. A count of 0 is skipped, since 0 times log 0 would be
// NaN.
double response_classes::null_deviance() const
{
  std::int64_t n = 0;
  for (std::int64_t count : counts) n += count;
  double deviance = 0.0;
  for (std::int64_t count : counts)
    if (count > 0)
      deviance += -2.0 * static_cast<double>(count) * std::log(static_cast<double>(count) / static_cast<double>(n));
  return deviance;
}

// Sorts a copy and counts the runs of equal values, which leaves the codes in the order class_of
// needs. Responses 2, 0, 2 give codes 0, 2 with counts 1, 2; no rows give no classes.
response_classes classes_of(const double* y, std::size_t n)
{
  std::vector<double> sorted(y, y + n);
  std::sort(sorted.begin(), sorted.end());
  response_classes classes;
  for (std::size_t i = 0; i < n; ++i) {
    if (i == 0 || sorted[i] != sorted[i - 1]) {
      classes.codes.push_back(sorted[i]);
      classes.counts.push_back(0);
    }
    ++classes.counts.back();
  }
  return classes;
}

// Fills `p` with the probabilities of classes 1 to K and `s` with the weighted scores, and returns
// the row's deviance term. With K = 2, both predictors 0, class 1 and weight 1, each probability
// is 1/3, the scores are 2/3 and -1/3, and the term is 2 log 3.
double class_row_terms(const double* eta, int K, int y_class, double w, double* p, double* s)
{
  // Stops the -1 that class_of gives for an unknown response.
  STUDY_CHECK(y_class >= 0 && y_class <= K);
  // The largest of the K + 1 predictors taken out before exp, so that none overflows.
  double top = 0.0;
  for (int k = 0; k < K; ++k) top = std::max(top, eta[k]);
  // The baseline's share, exp(0 - top). As the largest exponent is now 0, the total lies between 1
  // and K + 1.
  double total = std::exp(-top);
  for (int k = 0; k < K; ++k) {
    p[k] = std::exp(eta[k] - top);
    total += p[k];
  }
  for (int k = 0; k < K; ++k) {
    p[k] = p[k] / total;
    s[k] = w * ((y_class == k + 1 ? 1.0 : 0.0) - p[k]);
  }
  const double eta_y = y_class == 0 ? 0.0 : eta[y_class - 1];
  // The log probability is built from the predictors, not from `p`, which may have underflowed to
  // 0. With one predictor of 1000 and class 0 the term is 2000 times the weight, not infinite.
  return -2.0 * w * (eta_y - top - std::log(total));
}

// True when some class, the baseline included, has a probability within about 2.2e-15 of 0, or one
// of the K others is that close to 1.
bool class_probabilities_at_boundary(const double* p, int K)
{
  double baseline = 1.0;
  for (int k = 0; k < K; ++k) {
    baseline -= p[k];
    if (p[k] < 10.0 * DBL_EPSILON || p[k] > 1.0 - 10.0 * DBL_EPSILON) return true;
  }
  return baseline < 10.0 * DBL_EPSILON;
}

void class_predictors(const the_Data& data, int i, const std::vector<double>& beta, int K, double* eta)
{
  const int m = data.p + 1;
  const double* x = data.X.entries.data() + static_cast<std::size_t>(i) * data.X.ncol;
  for (int k = 0; k < K; ++k) {
    if (beta.empty()) {
      eta[k] = 0.0;
      continue;
    }
    // Class k + 1 has its p + 1 coefficients from k(p + 1) on: with p = 3 the second block begins
    // at beta[4].
    const double* b = beta.data() + static_cast<std::size_t>(k) * m;
    double e = b[0];
    for (int j = 0; j < data.p; ++j) e += x[j] * b[j + 1];
    eta[k] = e;
  }
}

// The weights are w(p_a - p_a^2) within a class and -w p_a p_b between two. A working response is
// class a's row of weights times the predictors, plus its score, over its own weight. With K = 1,
// p = 0.5, w = 1, predictor 0 and score 0.5, the weight is 0.25 and the working response 2.
void class_step_terms(const double* eta, const double* p, const double* s, int K, double w, double* weight,
                      double* working)
{
  for (int a = 0; a < K; ++a)
    for (int b = 0; b <= a; ++b) weight[class_pair(a, b)] = w * ((a == b ? p[a] : 0.0) - p[a] * p[b]);
  for (int a = 0; a < K; ++a) {
    double right = 0.0;
    // Only pairs with a >= b are stored, so the larger index goes first.
    for (int b = 0; b < K; ++b) right += weight[class_pair(std::max(a, b), std::min(a, b))] * eta[b];
    right += s[a];
    const double diagonal = weight[class_pair(a, a)];
    // A probability numerically 0 leaves the row nothing to add to class a's sums.
    working[a] = diagonal > 0.0 ? right / diagonal : 0.0;
  }
}

// Puts block (a, b) at row a*m and column b*m of the whole, writing its lower triangle only. With
// m = 3, a = 1, b = 0, the block's place (0, 2) lands at (3, 2).
void place_class_block(the_Matrix& whole, std::vector<double>* right, int a, int b, const the_Matrix& block,
                       const std::vector<double>& block_right)
{
  const int m = block.ncol;
  const int M = whole.ncol;
  for (int r = 0; r < m; ++r)
    for (int c = 0; c < m; ++c) {
      const int R = a * m + r, C = b * m + c;
      if (R < C) continue;
      // Just the block's lower triangle is read. Blocks are symmetric, so place (0, 2) takes its
      // value from (2, 0).
      whole.entries[static_cast<std::size_t>(R) * M + C] = block.entries[static_cast<std::size_t>(std::max(r, c)) * m + std::min(r, c)];
    }
  if (right && a == b)
    for (int r = 0; r < m; ++r) (*right)[static_cast<std::size_t>(a) * m + r] = block_right[r];
}

namespace {

constexpr std::size_t class_chunk_rows = 8192;

double prior_weight(const glm_rows& rows, int i) { return rows.prior_weights ? rows.prior_weights[i] : 1.0; }

// The rows' arrays of a fit: K predictors a row, K(K + 1) / 2 weights and K working
// responses (a class's or pair's values together), a deviance term and a boundary flag.
struct class_arrays {
  int K;
  std::size_t n;
  // `eta` is laid out row by row (i*K + k), `weight` and `working` pair by pair or class by class
  // (q*n + i), so that one pair's values form an unbroken array for the sums.
  std::vector<double> eta, weight, working, terms;
  // Bytes rather than vector<bool>, whose packed bits threads could not write side by side without
  // a race.
  std::vector<char> boundary;
  class_arrays(std::size_t rows, int classes)
      : K(classes),
        n(rows),
        eta(rows * classes),
        weight(rows * class_pairs(classes)),
        working(rows * classes),
        terms(rows),
        boundary(rows)
  {
  }
  double* pair_weights(int pair) { return weight.data() + static_cast<std::size_t>(pair) * n; }
  double* class_working(int a) { return working.data() + static_cast<std::size_t>(a) * n; }
};

// Each row's terms at beta (empty: the start, beta = 0), on the threads.
void evaluate(const glm_rows& rows, const response_classes& classes, const std::vector<double>& beta, class_arrays& a,
              int threads)
{
  // Each row writes its own elements only, so chunks can run at the same time. The scratch vectors
  // belong to a chunk, and a row's weights are then spread over the per-pair arrays.
  const the_Data& data = *rows.data;
  const int K = a.K, pairs = class_pairs(K);
  run_in_chunks(a.n, threads, class_chunk_rows, [&](int, std::size_t first, std::size_t last) {
    std::vector<double> p(K), s(K), weight(pairs), working(K);
    for (std::size_t i = first; i < last; ++i) {
      const int row = static_cast<int>(i);
      double* eta = a.eta.data() + i * K;
      class_predictors(data, row, beta, K, eta);
      const double w = prior_weight(rows, row);
      a.terms[i] = class_row_terms(eta, K, classes.class_of(data.y[i]), w, p.data(), s.data());
      a.boundary[i] = class_probabilities_at_boundary(p.data(), K);
      class_step_terms(eta, p.data(), s.data(), K, w, weight.data(), working.data());
      for (int q = 0; q < pairs; ++q) a.pair_weights(q)[i] = weight[q];
      for (int k = 0; k < K; ++k) a.class_working(k)[i] = working[k];
    }
  });
}

// The K(p + 1) system of the weights in `weight` (class_pair order, n a pair), with the
// right-hand side of the working responses when they are given.
void class_gram(const the_Data& data, int K, const std::function<const double*(int)>& weight,
                const std::function<const double*(int)>* working, the_Matrix& whole, std::vector<double>& right,
                int threads)
{
  const int m = data.p + 1;
  whole.init(K * m, K * m);
  right.assign(static_cast<std::size_t>(K) * m, 0.0);
  // The blocks are summed about the columns themselves, whatever the fit's rule: only
  // the whole system's solve knows which of its columns are aliased.
  const aliasing_rule as_specified(false);
  the_Matrix block;
  std::vector<double> block_right, none;
  for (int a = 0; a < K; ++a)
    for (int b = 0; b <= a; ++b) {
      // Cleared for each pair, since the accumulation adds to what is there.
      block.init(m, m);
      block_right.assign(static_cast<std::size_t>(m), 0.0);
      const double* factor = weight(class_pair(a, b));
      // One right-hand side per class is enough: the other classes' part is already in its working
      // responses, so blocks between classes carry weights only.
      if (working && a == b)
        accumulate_gram_every_row(data, working_rows{factor, (*working)(a)}, block, block_right, threads);
      else
        accumulate_gram_every_row</*with_response=*/false>(data, multiplied_rows{factor}, block, none, threads);
      place_class_block(whole, working ? &right : nullptr, a, b, block, block_right);
    }
}

}  // namespace

// Alternates between evaluating the rows at the current coefficients and letting `steps` judge the
// deviance and solve for new ones. An offset is refused because class_predictors adds none.
irls_fit fit_classes(const glm_rows& rows, const response_classes& classes, const irls_control& control, int threads)
{
  STUDY_CHECK(rows.offset == nullptr);
  const the_Data& data = *rows.data;
  const int K = classes.blocks();
  class_arrays a(static_cast<std::size_t>(data.n), K);
  irls_steps steps(control);
  const std::vector<double> start;
  evaluate(rows, classes, start, a, threads);
  // Summed in row order on one thread, so the total does not depend on how the rows were shared
  // out.
  const auto deviance = [&] {
    double total = 0.0;
    for (double term : a.terms) total += term;
    return total;
  };
  const auto boundary = [&] { return std::find(a.boundary.begin(), a.boundary.end(), 1) != a.boundary.end(); };
  const std::function<const double*(int)> weight = [&](int pair) { return a.pair_weights(pair); };
  const std::function<const double*(int)> working = [&](int k) { return a.class_working(k); };
  the_Matrix H;
  std::vector<double> right;
  for (bool stepping = steps.evaluated(deviance(), boundary); steps.running();
       stepping = steps.evaluated(deviance(), boundary)) {
    // When `steps` asks for no new step but is still running, its coefficients are evaluated as
    // they stand, without a new system.
    if (stepping) {
      class_gram(data, K, weight, &working, H, right, threads);
      steps.step(H, right);
      // The step itself may end the run. The row arrays then still hold the last evaluation.
      if (!steps.running()) break;
    }
    evaluate(rows, classes, steps.beta(), a, threads);
  }
  // The information at the estimate, whose rows the last evaluation left, as the
  // errors take it.
  if (!steps.fit.singular && steps.fit.iterations > 0)
    class_gram(data, K, weight, nullptr, steps.fit.information, right, threads);
  // Rows without some class (a subsample's) have no finite estimate: that class's
  // probabilities run towards 0, the edge of the range, however far the steps went.
  std::vector<char> present(static_cast<std::size_t>(K) + 1, 0);
  // The evaluation above has already checked each response's class, so the index is never -1.
  for (int i = 0; i < data.n; ++i) present[static_cast<std::size_t>(classes.class_of(data.y[i]))] = 1;
  if (std::find(present.begin(), present.end(), 0) != present.end()) steps.fit.boundary = true;
  // A member is not moved by a plain return; std::move spares a copy of the fit.
  return std::move(steps.fit);
}

// Counts what class_arrays allocates, and must change with it. For K = 2 a row takes 4 doubles of
// predictors and working responses, 3 weights and 1 deviance term, plus one byte for the flag.
std::int64_t class_fit_bytes(std::int64_t rows, int K)
{
  return (2 * K + class_pairs(K) + 1) * bytes_of_doubles(rows) + rows;
}

// One evaluation and one sum without a right-hand side, so no step is taken and `beta` is used as
// given; empty means all zeros.
the_Matrix class_information_at(const glm_rows& rows, const response_classes& classes,
                                const std::vector<double>& beta, int threads)
{
  const the_Data& data = *rows.data;
  const int K = classes.blocks();
  class_arrays a(static_cast<std::size_t>(data.n), K);
  evaluate(rows, classes, beta, a, threads);
  the_Matrix H;
  std::vector<double> right;
  class_gram(data, K, [&](int pair) { return a.pair_weights(pair); }, nullptr, H, right, threads);
  return H;
}

// A row's score for class a is s[a] times its predictors, so using s[a]*s[b] as the pair weights
// makes class_gram sum the outer products of the scores. Scores 2/3 and -1/3 give 4/9, -2/9 and
// 1/9. Prior weights enter squared. `fit` must hold its information, which fit_classes leaves out
// for a singular fit.
coefficient_errors class_sandwich_errors(const glm_rows& rows, const response_classes& classes, const irls_fit& fit,
                                         int threads)
{
  const the_Data& data = *rows.data;
  const int K = classes.blocks(), pairs = class_pairs(K);
  const auto n = static_cast<std::size_t>(data.n);
  std::vector<double> products(n * pairs);
  run_in_chunks(n, threads, class_chunk_rows, [&](int, std::size_t first, std::size_t last) {
    std::vector<double> eta(K), p(K), s(K);
    for (std::size_t i = first; i < last; ++i) {
      const int row = static_cast<int>(i);
      class_predictors(data, row, fit.beta, K, eta.data());
      class_row_terms(eta.data(), K, classes.class_of(data.y[i]), prior_weight(rows, row), p.data(), s.data());
      for (int a = 0; a < K; ++a)
        for (int b = 0; b <= a; ++b) products[static_cast<std::size_t>(class_pair(a, b)) * n + i] = s[a] * s[b];
    }
  });
  the_Matrix meat;
  std::vector<double> right;
  class_gram(data, K, [&](int pair) { return products.data() + static_cast<std::size_t>(pair) * n; }, nullptr, meat,
             right, threads);
  return sandwich_of(fit.information, meat);
}

// Draws each row's class from its probabilities and stores the class index, not a code. One
// uniform number is used per row, and the generator is a copy, so the caller's does not advance.
void class_responses(the_Data& data, const std::vector<double>& beta, splitmix64 generator)
{
  const int m = data.p + 1;
  STUDY_CHECK(!beta.empty() && beta.size() % static_cast<std::size_t>(m) == 0);
  const int K = static_cast<int>(beta.size() / static_cast<std::size_t>(m));
  std::vector<double> eta(K), p(K), s(K);
  for (int i = 0; i < data.n; ++i) {
    class_predictors(data, i, beta, K, eta.data());
    // Only `p` is wanted, and it depends on neither the class nor the weight passed here.
    class_row_terms(eta.data(), K, 0, 1.0, p.data(), s.data());
    const double u = generator.uniform();
    double cumulative = 1.0;
    for (int k = 0; k < K; ++k) cumulative -= p[k];  // the baseline's probability
    // Walks up the cumulative probabilities. With a baseline of 0.5 and p = 0.3, 0.2, u = 0.6
    // passes 0.5 and stops below 0.8, giving class 1. The bound on c gives the last class when
    // rounding leaves the sum at or below u.
    int c = 0;
    while (c < K && !(u < cumulative)) cumulative += p[c++];
    data.y[i] = c;
  }
}

// Follows the coefficients' layout: class by class, without the baseline, which has none. Labels
// 0, 1, 2 and names a, b give 1:a, 1:b, 2:a, 2:b.
std::vector<std::string> class_coefficient_names(const std::vector<std::string>& labels,
                                                 const std::vector<std::string>& names)
{
  std::vector<std::string> all;
  for (std::size_t c = 1; c < labels.size(); ++c)
    for (const std::string& name : names) all.push_back(labels[c] + ":" + name);
  return all;
}
