#include "estimators/class_stream_solver.h"

#include <mutex>
#include <optional>
#include <vector>

#include "estimators/stream_steps.h"
#include "numerics/least_squares.h"

response_classes classes_of_stream(row_stream& stream, const std::string& pass_name)
{
  // Each unit's classes merged into one set, in whatever order the units end: the
  // set and its counts do not depend on it.
  response_classes classes;
  std::mutex merging;
  sums_of_units(stream, pass_name, 1, [&](const row_unit& unit, double*) {
    const response_classes own = classes_of(unit.rows->y.data(), static_cast<std::size_t>(unit.rows->n));
    const std::lock_guard<std::mutex> lock(merging);
    classes.add(own);
  });
  return classes;
}

namespace {

// A unit's rows at beta (empty: 0): for each, its deviance term and boundary onto
// sums (when given), and pair `pair`'s weight into factor, with class a's working
// response into working when `a` is given.
void class_unit_terms(const row_unit& unit, const response_classes& classes, const std::vector<double>& beta, int pair,
                int a, std::vector<double>& factor, std::vector<double>* working, double* sums)
{
  const the_Data& data = *unit.rows;
  const int K = classes.blocks();
  std::vector<double> eta(K), p(K), s(K), weight(class_pairs(K)), work(K);
  if (working) working->resize(static_cast<std::size_t>(data.n));
  for (int i = 0; i < data.n; ++i) {
    class_predictors(data, i, beta, K, eta.data());
    const double term = class_row_terms(eta.data(), K, classes.class_of(data.y[i]), 1.0, p.data(), s.data());
    class_step_terms(eta.data(), p.data(), s.data(), K, 1.0, weight.data(), work.data());
    factor[static_cast<std::size_t>(i)] = weight[pair];
    if (working) (*working)[static_cast<std::size_t>(i)] = work[a];
    if (sums) {
      sums[0] += term;
      if (class_probabilities_at_boundary(p.data(), K)) sums[1] += 1.0;
    }
  }
}

// The blocks (a, b) of H at beta from class `first` on, a pass each, into H and right.
void class_blocks(row_stream& stream, const response_classes& classes, const std::vector<double>& beta,
                  const std::string& name, int first, the_Matrix& H, std::vector<double>& right)
{
  for (int a = first; a < classes.blocks(); ++a)
    for (int b = 0; b <= a; ++b) {
      const stream_gram block =
          gram_of_stream(stream, name, [&](const row_unit& unit, std::vector<double>& factor, std::vector<double>& working) {
            class_unit_terms(unit, classes, beta, class_pair(a, b), a, factor, a == b ? &working : nullptr, nullptr);
          });
      place_class_block(H, &right, a, b, block.XtX, block.Xty);
    }
}

}  // namespace

stream_class_fit fit_classes_over_stream(row_stream& stream, const response_classes& classes,
                                         const irls_control& control)
{
  STUDY_CHECK(!stream.has_offset());
  const int K = classes.blocks();
  const int m = stream.p() + 1;
  irls_steps steps(control);
  stream_class_fit result;
  for (int pass = 1; steps.running(); ++pass) {
    const std::vector<double> beta = steps.at_start() ? std::vector<double>{} : steps.beta();
    const std::string name = "Newton step " + std::to_string(pass);
    // The blocks are summed about the columns themselves (class_solver.h); the step
    // solves them under the caller's rule.
    std::optional<aliasing_rule> as_specified(std::in_place, false);
    stream_gram first = gram_of_stream(stream, name, 2,
                                       [&](const row_unit& unit, std::vector<double>& factor,
                                           std::vector<double>& working, double* sums) {
                                         class_unit_terms(unit, classes, beta, 0, 0, factor, &working, sums);
                                       });
    result.rows = first.rows;
    if (!steps.evaluated(first.sums[0], [&] { return first.sums[1] > 0.0; })) continue;
    the_Matrix H;
    H.init(K * m, K * m);
    std::vector<double> right(static_cast<std::size_t>(K) * m, 0.0);
    place_class_block(H, &right, 0, 0, first.XtX, first.Xty);
    class_blocks(stream, classes, beta, name, 1, H, right);
    as_specified.reset();
    steps.step(H, right);
  }
  // The information at the estimate, as fit_classes leaves it.
  if (!steps.fit.singular && steps.fit.iterations > 0) {
    const aliasing_rule as_specified(false);
    steps.fit.information.init(K * m, K * m);
    std::vector<double> right(static_cast<std::size_t>(K) * m, 0.0);
    class_blocks(stream, classes, steps.fit.beta, "information", 0, steps.fit.information, right);
  }
  result.fit = std::move(steps.fit);
  return result;
}

coefficient_errors class_sandwich_over_stream(row_stream& stream, const response_classes& classes,
                                              const irls_fit& fit)
{
  const int K = classes.blocks();
  const int m = stream.p() + 1;
  the_Matrix meat;
  meat.init(K * m, K * m);
  std::vector<double> none;
  {
    const aliasing_rule as_specified(false);
    for (int a = 0; a < K; ++a)
      for (int b = 0; b <= a; ++b) {
        const stream_gram block =
            gram_of_stream(stream, "robust errors", [&](const row_unit& unit, std::vector<double>& factor, std::vector<double>&) {
              const the_Data& data = *unit.rows;
              std::vector<double> eta(K), p(K), s(K);
              for (int i = 0; i < data.n; ++i) {
                class_predictors(data, i, fit.beta, K, eta.data());
                class_row_terms(eta.data(), K, classes.class_of(data.y[i]), 1.0, p.data(), s.data());
                factor[static_cast<std::size_t>(i)] = s[a] * s[b];
              }
            });
        place_class_block(meat, nullptr, a, b, block.XtX, block.Xty);
      }
  }
  return sandwich_of(fit.information, meat);
}
