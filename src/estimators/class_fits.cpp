/*
 * Fits multinomial logistic regression on every row, on k uniformly drawn rows or on k draws by
 * OSMAC's scores, from memory or from a row stream. Each estimator's Execute first finds the
 * classes of the response, which fix K, then runs Newton's method and leaves the result in the
 * object. Errors, status, summary and labels are read from that state, so Execute must run before
 * them. The functions at the end hand an estimator's member pointers and constructor arguments to
 * timed_fit; uniform on rows in memory goes through a stream of those rows.
 */
#include "estimators/class_fits.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include "estimators/class_stream_solver.h"
#include "estimators/stream_steps.h"
#include "numerics/least_squares.h"

namespace {

// What a fit of the classes reports besides its coefficients, as summary_of does for IRLS.
glm_summary class_summary(const irls_fit& fit, const fit_environment& environment, long long rows,
                          double null_deviance)
{
  return summary_of(fit, {environment.family, nullptr, environment.irls}, rows, null_deviance);
}

// "full" on rows in memory.
class full_in_memory {
 public:
  // Both references are kept, not copied, so the data and the environment must outlive the
  // estimator.
  full_in_memory(const the_Data& data, const fit_environment& environment) : data_(data), environment_(environment) {}

  std::vector<double> Execute()
  {
    // The classes come first: they set K, the number of coefficient blocks, and map each response
    // to its class during the fit.
    classes_ = classes_of(data_.y.data(), data_.y.size());
    fit_ = fit_classes({&data_}, classes_, environment_.irls, environment_.threads);
    return fit_.beta;
  }
  coefficient_errors standard_errors(const std::vector<double>&) { return information_errors(fit_.information); }
  coefficient_errors robust_errors(const std::vector<double>&)
  {
    // Reads the rows again at the fitted coefficients, so the data must still be as Execute saw
    // them.
    return class_sandwich_errors({&data_}, classes_, fit_, environment_.threads);
  }
  std::int64_t rows_used() const { return data_.n; }
  fit_status status() const { return status_of(fit_); }
  std::optional<glm_summary> summary() const
  {
    return class_summary(fit_, environment_, data_.n, classes_.null_deviance());
  }
  std::vector<std::string> class_labels() const { return classes_.labels(); }

 private:
  const the_Data& data_;
  const fit_environment& environment_;
  response_classes classes_;
  irls_fit fit_;
};

// "full" on a row stream.
class full_over_stream {
 public:
  full_over_stream(row_stream& stream, const fit_environment& environment) : stream_(stream), environment_(environment)
  {
  }

  std::vector<double> Execute()
  {
    classes_ = classes_of_stream(stream_, "classes");
    fit_ = fit_classes_over_stream(stream_, classes_, environment_.irls);
    return fit_.fit.beta;
  }
  // Costs no pass of its own: the information at the estimate is gathered at the end of the fit.
  coefficient_errors standard_errors(const std::vector<double>&) { return information_errors(fit_.fit.information); }
  coefficient_errors robust_errors(const std::vector<double>&)
  {
    // Takes K(K + 1) / 2 further passes, 3 for three classes, so the stream must still be readable
    // after the fit.
    return class_sandwich_over_stream(stream_, classes_, fit_.fit);
  }
  std::int64_t rows_used() const { return fit_.rows; }
  fit_status status() const { return status_of(fit_.fit); }
  std::optional<glm_summary> summary() const
  {
    return class_summary(fit_.fit, environment_, fit_.rows, classes_.null_deviance());
  }
  std::vector<std::string> class_labels() const { return classes_.labels(); }

 private:
  row_stream& stream_;
  const fit_environment& environment_;
  response_classes classes_;
  stream_class_fit fit_;
};

// Kept rows as IRLS's rows, with prior weights or none.
glm_rows rows_of(const kept_rows& kept, const std::vector<double>& weights)
{
  // The result borrows both arguments, so they must outlive its use. An empty weight vector
  // becomes a null pointer, which stands for an unweighted fit.
  return {&kept.data, nullptr, weights.empty() ? nullptr : weights.data()};
}

// A fit of rows kept from a stream (uniform's, OSMAC's draws): Newton's method on them
// with their weights, its errors and what it reports.
class kept_fit {
 public:
  // The owner fills kept, and weights if there are any, before this call and leaves them alone
  // after it, because sandwich() reads the same rows and weights again.
  void fit(const response_classes& classes, const fit_environment& environment)
  {
    // Only addresses are stored, so the classes and the environment must stay where they are for
    // as long as errors or a summary may be asked for.
    classes_ = &classes;
    environment_ = &environment;
    fit_ = fit_classes(rows_of(kept, weights), classes, environment.irls, environment.threads);
  }
  // Unweighted: the inverse information; weighted (or robust): the sandwich.
  coefficient_errors information() const { return information_errors(fit_.information); }
  coefficient_errors sandwich() const
  {
    return class_sandwich_errors(rows_of(kept, weights), *classes_, fit_, environment_->threads);
  }
  fit_status status() const { return status_of(fit_); }
  // The null deviance is NaN because the classes' counts are those of the whole stream, and a
  // deviance from them would not belong to the kept rows.
  std::optional<glm_summary> summary() const { return class_summary(fit_, *environment_, kept.data.n, std::nan("")); }
  const irls_fit& result() const { return fit_; }

  kept_rows kept;
  std::vector<double> weights;  // 1/pi a draw, or none

 private:
  const response_classes* classes_ = nullptr;
  const fit_environment* environment_ = nullptr;
  irls_fit fit_;
};

// "uniform" on a row stream: the k rows of smallest tag, as the other models' uniform
// draws them, fitted unweighted.
class uniform_over_stream {
 public:
  uniform_over_stream(row_stream& stream, int k, const fit_environment& environment)
      : stream_(stream), k_(k), environment_(environment)
  {
  }

  std::vector<double> Execute()
  {
    // Read from the whole stream, so a class that the k drawn rows happen to miss still has its
    // block of coefficients.
    classes_ = classes_of_stream(stream_, "classes");
    tagged_rows tagged = smallest_tags(stream_, "uniform rows", environment_.seed(), k_);
    fit_.kept = std::move(tagged.kept);
    n_ = tagged.rows;
    fit_.fit(classes_, environment_);
    return fit_.result().beta;
  }
  coefficient_errors standard_errors(const std::vector<double>&) { return fit_.information(); }
  coefficient_errors robust_errors(const std::vector<double>&) { return fit_.sandwich(); }
  std::int64_t rows_used() const { return fit_.kept.data.n; }
  fit_status status() const { return fit_.status(); }
  std::optional<glm_summary> summary() const { return fit_.summary(); }
  std::vector<std::string> class_labels() const { return classes_.labels(); }
  drawn_rows sampled_rows() const
  {
    const std::size_t kept = fit_.kept.rows.size();
    // Every row has the same chance, kept / n: 1000 rows of 50000 give 0.02. An empty stream gives
    // 0 instead of a division by zero.
    const double inclusion = n_ > 0 ? static_cast<double>(kept) / static_cast<double>(n_) : 0.0;
    return drawn_rows_of(fit_.kept.rows, std::vector<double>(kept, inclusion), std::vector<double>(kept, 1.0));
  }

 private:
  row_stream& stream_;
  const int k_;
  const fit_environment& environment_;
  response_classes classes_;
  kept_fit fit_;
  std::int64_t n_ = 0;
};

// OSMAC's scores of a unit's rows at the pilot's b~ (class_fits.h), into `into`.
void osmac_scores(const row_unit& unit, const response_classes& classes, const std::vector<double>& beta,
                  const the_Matrix* M_inverse, std::vector<double>& into)
{
  const the_Data& data = *unit.rows;
  // With p = 3 and three classes, K = 2, m = 4 (the intercept and three slopes) and M = 8.
  const int K = classes.blocks(), m = data.p + 1, M = K * m;
  std::vector<double> eta(K), p(K), s(K), z(static_cast<std::size_t>(M));
  for (int i = 0; i < data.n; ++i) {
    class_predictors(data, i, beta, K, eta.data());
    class_row_terms(eta.data(), K, classes.class_of(data.y[i]), 1.0, p.data(), s.data());
    const double* x = data.X.entries.data() + static_cast<std::size_t>(i) * data.X.ncol;
    if (!M_inverse) {
      // row starts at 1 for the intercept's entry of x~, which X does not hold. With s = (0.6,
      // -0.8) and x = (3, 4) the score is 1 * sqrt(26), about 5.1.
      double residuals = 0.0, row = 1.0;
      for (int k = 0; k < K; ++k) residuals += s[k] * s[k];
      for (int j = 0; j < data.p; ++j) row += x[j] * x[j];
      into[static_cast<std::size_t>(i)] = std::sqrt(residuals) * std::sqrt(row);
      continue;
    }
    // s (x) x~, then the root of the sum of squares of M~^-1 times it, sums in index order.
    for (int k = 0; k < K; ++k) {
      // Block k of z starts at k * m with the intercept, in the order of the coefficients: for p =
      // 2, k = 1 fills places 3 to 5.
      z[static_cast<std::size_t>(k) * m] = s[k];
      for (int j = 0; j < data.p; ++j) z[static_cast<std::size_t>(k) * m + j + 1] = s[k] * x[j];
    }
    double squares = 0.0;
    for (int a = 0; a < M; ++a) {
      const double* row = M_inverse->entries.data() + static_cast<std::size_t>(a) * M;
      double v = 0.0;
      for (int b = 0; b < M; ++b) v += row[b] * z[static_cast<std::size_t>(b)];
      squares += v * v;
    }
    into[static_cast<std::size_t>(i)] = std::sqrt(squares);
  }
}

// OSMAC_A and OSMAC_L on a row stream.
class osmac_over_stream {
 public:
  osmac_over_stream(row_stream& stream, int k, bool A_optimal, const fit_environment& environment)
      : stream_(stream), k_(k), A_(A_optimal), seed_(environment.seed()), environment_(environment)
  {
  }

  std::vector<double> Execute()
  {
    const int p = stream_.p();
    classes_ = classes_of_stream(stream_, "classes");
    const int K = classes_.blocks();
    // The seeds of the pilot and the draws, from the fit's one seed as OSMAC derives its own.
    splitmix64 seeds(seed_);
    const std::uint64_t pilot_seed = seeds.next();
    // The second value is dropped so that the draws take the third; without this call the same
    // seed would give other draws.
    seeds.next();
    const std::uint64_t draws_seed = seeds.next();
    // The stream's length is not known before this pass, so the largest integer stands for it and
    // the cap by rows does not bind. K = 2, p = 3 and k = 1000 ask for max(16, 200) = 200 rows.
    tagged_rows tagged = smallest_tags(stream_, "pilot", pilot_seed,
                                       class_pilot_size(std::numeric_limits<std::int64_t>::max(), p, K, k_));
    const kept_rows& pilot = tagged.kept;
    // Without pilot rows there is nothing to score by, and the division by pilot.data.n below
    // needs at least one.
    if (tagged.rows == 0 || pilot.data.n == 0) return no_estimate();
    const irls_fit pilot_fit = fit_classes(rows_of(pilot, {}), classes_, environment_.irls, environment_.threads);
    std::optional<the_Matrix> M_inverse;
    if (A_) {
      the_Matrix M = pilot_fit.information;
      // The division turns a sum over the pilot into a mean. It scales all the A scores by one
      // factor, which cancels in m_i / sum m but for rounding.
      for (double& entry : M.entries) entry = entry / static_cast<double>(pilot.data.n);
      M_inverse = gram_inverse(M);
    }
    const row_scores score = [&](const row_unit& unit, std::vector<double>& into) {
      osmac_scores(unit, classes_, pilot_fit.beta, M_inverse ? &*M_inverse : nullptr, into);
    };
    // The 0.1 / n share keeps pi_i from falling below it, so a weight 1/pi_i stays within 10 n
    // however small the row's score is.
    stream_draws draws = draw_from_stream(stream_, "scores' total", "draws", score, 0.9, k_, draws_seed);
    drawable_ = draws.drawable;
    if (!drawable_) return no_estimate();
    fit_.kept = std::move(draws.kept);
    // The weights are taken before the probabilities are moved away; pi = 0.002 weighs 500.
    for (double pi : draws.probability) fit_.weights.push_back(1.0 / pi);
    probability_ = std::move(draws.probability);
    fit_.fit(classes_, environment_);
    return fit_.result().beta;
  }
  coefficient_errors standard_errors(const std::vector<double>&)
  {
    // Without draws fit_.fit has not run and the pointers it stores are still null, so sandwich()
    // must not be reached.
    if (!drawable_) return {};
    return fit_.sandwich();
  }
  std::int64_t rows_used() const { return fit_.kept.data.n; }
  fit_status status() const { return drawable_ ? fit_.status() : fit_status::undrawable; }
  std::optional<glm_summary> summary() const
  {
    if (!drawable_) return std::nullopt;
    return fit_.summary();
  }
  std::vector<std::string> class_labels() const { return classes_.labels(); }
  drawn_rows sampled_rows() const { return drawn_rows_of(fit_.kept.rows, probability_, fit_.weights); }

 private:
  std::vector<double> no_estimate()
  {
    // Set here for an empty pilot too, so that errors, status and summary do not read a fit that
    // was not made.
    drawable_ = false;
    // One NaN a coefficient, with at least one block, so that a stream without classes still
    // yields p + 1 of them.
    return std::vector<double>(static_cast<std::size_t>(std::max(classes_.blocks(), 1)) * (stream_.p() + 1),
                               std::numeric_limits<double>::quiet_NaN());
  }

  row_stream& stream_;
  const int k_;
  const bool A_;
  const std::uint64_t seed_;
  const fit_environment& environment_;
  response_classes classes_;
  kept_fit fit_;
  std::vector<double> probability_;
  bool drawable_ = true;
};

}  // namespace

int class_stream_passes(const stream_request& request, class_method method)
{
  if (method == class_method::uniform) return 2;
  if (method == class_method::osmac) return 4;
  const fit_environment& environment = request.environment;
  const int pairs = class_pairs(2);
  // The start's evaluation, then each step's and each of its halvings'.
  const int steps = std::max(environment.irls.max_iterations, 0);
  const int robust = environment.standard_errors && environment.robust_errors ? pairs : 0;
  // A step counts once and once more for each of up to `steps` halvings. With 2 iterations allowed
  // this is 1 + 3 * (1 + 2 * 3) + 3 = 25, or 28 with robust errors.
  return 1 + pairs * (1 + steps * (steps + 1)) + pairs + robust;
}

int class_pilot_size(std::int64_t rows, int p, int K, int k)
{
  // At least two rows a coefficient: K = 2, p = 4 and k = 500 give max(20, 100) = 100, or 60 if
  // there are just 60 rows. The minimum is taken in 64 bits because rows may exceed an int.
  return static_cast<int>(std::min<std::int64_t>(std::max(2 * K * (p + 1), k / 5), rows));
}

fit_result class_uniform_stream_fit(const stream_request& request, fit_timer& timer)
{
  // timed_fit takes a fit_request, so k and the environment travel in one whose data set is null;
  // the estimator gets its rows from request.stream().
  const fit_request as_fit{nullptr, request.k, request.environment};
  return timed_fit(as_fit, timer, &uniform_over_stream::Execute,
                   as_fit.errors(&uniform_over_stream::standard_errors, &uniform_over_stream::robust_errors),
                   request.stream(), request.k, request.environment);
}

fit_result class_uniform_fit(const fit_request& request, fit_timer& timer)
{
  // Owned here until the fit has returned, since the stream request below carries a bare pointer
  // to it.
  const std::unique_ptr<row_stream> rows =
      memory_row_stream(*request.data, request.offset, request.environment.threads, "the data");
  return class_uniform_stream_fit({rows.get(), request.k, request.environment, true}, timer);
}

fit_result class_osmac_stream_fit(const stream_request& request, fit_timer& timer, bool A_optimal)
{
  const fit_request as_fit{nullptr, request.k, request.environment};
  // There is no choice of errors to make: the weighted fit's are the sandwich whether or not
  // robust ones are asked for.
  return timed_fit(as_fit, timer, &osmac_over_stream::Execute, &osmac_over_stream::standard_errors, request.stream(),
                   request.k, A_optimal, request.environment);
}

fit_result class_full_fit(const fit_request& request, fit_timer& timer)
{
  return timed_fit(request, timer, &full_in_memory::Execute,
                   request.errors(&full_in_memory::standard_errors, &full_in_memory::robust_errors), *request.data,
                   request.environment);
}

fit_result class_full_stream_fit(const stream_request& request, fit_timer& timer)
{
  const fit_request as_fit{nullptr, request.k, request.environment};
  return timed_fit(as_fit, timer, &full_over_stream::Execute,
                   as_fit.errors(&full_over_stream::standard_errors, &full_over_stream::robust_errors),
                   request.stream(), request.environment);
}
