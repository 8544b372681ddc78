#include "estimators/class_fits.h"

#include <optional>

#include "estimators/class_stream_solver.h"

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
  full_in_memory(const the_Data& data, const fit_environment& environment) : data_(data), environment_(environment) {}

  std::vector<double> Execute()
  {
    classes_ = classes_of(data_.y.data(), data_.y.size());
    fit_ = fit_classes({&data_}, classes_, environment_.irls, environment_.threads);
    return fit_.beta;
  }
  coefficient_errors standard_errors(const std::vector<double>&) { return information_errors(fit_.information); }
  coefficient_errors robust_errors(const std::vector<double>&)
  {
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
  coefficient_errors standard_errors(const std::vector<double>&) { return information_errors(fit_.fit.information); }
  coefficient_errors robust_errors(const std::vector<double>&)
  {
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

}  // namespace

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
