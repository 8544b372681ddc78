#include "estimators/stream_solver.h"

#include <string>
#include <vector>

#include "estimators/stream_steps.h"
#include "numerics/least_squares.h"

namespace {

// What a pass of the streamed IRLS sums besides the Gram sums: the deviance and the
// means at the boundary of the fit; the null model's deviance and, with offsets (a fit
// of the intercept alone), its 1 x 1 Gram sums, or without (its mean response) the
// responses.
enum irls_sum {
  deviance_sum,
  boundary_sum,
  null_deviance_sum,
  null_weight_sum,
  null_working_sum,
  response_sum,
  irls_sums
};
static_assert(irls_sums == stream_irls_sums);

// IRLS on every row of a stream, with the deviance of the null model on the same rows,
// as fit_irls and null_deviance make them on rows in memory without prior weights; the
// null model's steps in the same passes as the fit's.
class streamed_irls {
 public:
  streamed_irls(row_stream& stream, const model_row& family, const irls_control& control)
      : stream_(stream), family_(family), model_(control), null_model_(control), offset_(stream.has_offset())
  {
  }

  void run()
  {
    for (int pass = 1; model_.running() || null_running(); ++pass) {
      const std::string name = pass == 1 ? "IRLS start" : "IRLS step " + std::to_string(pass - 1);
      const bool fitting = model_.running();
      const bool null_fitting = offset_ && null_model_.running();
      stream_gram gram;
      std::vector<double> s;
      if (fitting) {
        gram = gram_of_stream(stream_, name, irls_sums,
                              [&](const row_unit& unit, std::vector<double>& factor, std::vector<double>& working,
                                  double* sums) {
                                working.resize(static_cast<std::size_t>(unit.rows->n));
                                evaluate(unit, factor.data(), working.data(), sums);
                              });
        rows = gram.rows;
        s = std::move(gram.sums);
      } else {
        stream_sums sums = sums_of_units(stream_, name, irls_sums,
                                         [&](const row_unit& unit, double* into) { evaluate(unit, nullptr, nullptr, into); });
        rows = sums.rows;
        s = std::move(sums.sums);
      }
      if (fitting && model_.evaluated(s[deviance_sum], [&] { return s[boundary_sum] > 0.0; }))
        model_.step(gram.XtX, gram.Xty);
      if (null_fitting) {
        // The intercept alone, solved as specified, apart from the fit's aliasing rule.
        const aliasing_rule as_specified(false);
        the_Matrix XtWX;
        XtWX.init(1, 1);
        XtWX.entries[0] = s[null_weight_sum];
        std::vector<double> Xtz{s[null_working_sum]};
        if (null_model_.evaluated(s[null_deviance_sum], [] { return false; })) null_model_.step(XtWX, Xtz);
      } else if (!offset_ && mean_stage_ == 0) {
        null_mean_ = s[response_sum] / static_cast<double>(rows);
        mean_stage_ = 1;
      } else if (!offset_ && mean_stage_ == 1) {
        null_deviance_ = s[null_deviance_sum];
        mean_stage_ = 2;
      }
    }
    if (offset_) null_deviance_ = null_model_.fit.deviance;
  }

  const irls_fit& fit() const { return model_.fit; }
  double null_deviance() const { return null_deviance_; }
  std::int64_t rows = 0;

 private:
  bool null_running() const { return offset_ ? null_model_.running() : mean_stage_ < 2; }

  // A unit's rows at each running model's coefficients: the fit's working rows into
  // factor and working (while it runs), the unit's sums into `sums`.
  void evaluate(const row_unit& unit, double* factor, double* working, double* sums) const
  {
    const the_Data& data = *unit.rows;
    const glm_rows rows{&data, unit.offset, nullptr};
    const bool fitting = model_.running();
    const bool null_fitting = offset_ && null_model_.running();
    for (int i = 0; i < data.n; ++i) {
      const double y = data.y[i];
      const double o = unit.offset ? unit.offset[i] : 0.0;
      if (fitting) {
        double eta, mu;
        if (model_.at_start()) {
          mu = family_.start(y, 1.0);
          eta = family_.link(mu);
        } else {
          eta = linear_predictor(rows, i, model_.beta());
          mu = family_.mean(eta);
        }
        const irls_row r = irls_row_of(family_, y, eta, mu, o, 1.0);
        factor[i] = r.weight;
        working[i] = r.working;
        sums[deviance_sum] += r.deviance;
        if (family_.at_boundary(mu)) sums[boundary_sum] += 1.0;
      }
      if (null_fitting) {
        double eta, mu;
        if (null_model_.at_start()) {
          mu = family_.start(y, 1.0);
          eta = family_.link(mu);
        } else {
          eta = null_model_.beta()[0] + o;
          mu = family_.mean(eta);
        }
        const irls_row r = irls_row_of(family_, y, eta, mu, o, 1.0);
        sums[null_deviance_sum] += r.deviance;
        sums[null_weight_sum] += r.weight;
        sums[null_working_sum] += r.working * r.weight;
      } else if (!offset_ && mean_stage_ == 0) {
        sums[response_sum] += y;
      } else if (!offset_ && mean_stage_ == 1) {
        sums[null_deviance_sum] += family_.deviance(y, null_mean_, 1.0);
      }
    }
  }

  row_stream& stream_;
  const model_row& family_;
  irls_steps model_;
  irls_steps null_model_;  // with offsets
  const bool offset_;
  int mean_stage_ = 0;     // without: 0 summing the responses, 1 the deviance at their mean, 2 done
  double null_mean_ = 0.0;
  double null_deviance_ = std::numeric_limits<double>::quiet_NaN();
};

}  // namespace

stream_irls_fit fit_irls_over_stream(row_stream& stream, const model_row& model, const irls_control& control)
{
  streamed_irls irls(stream, model, control);
  irls.run();
  return {irls.fit(), irls.null_deviance(), irls.rows};
}
