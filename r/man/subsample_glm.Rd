\name{subsample_glm}
\alias{subsample_glm}
\alias{print.subsample_glm}
\alias{summary.subsample_glm}
\alias{print.summary.subsample_glm}
\alias{family.subsample_glm}
\alias{deviance.subsample_glm}
\alias{residuals.subsample_glm}
\alias{logLik.subsample_glm}
\alias{predict.subsample_glm}
\title{Fit a Logistic or Poisson Regression by a Subsample Estimator}
\description{
  Fits a generalised linear model as \code{\link[stats]{glm}} does, by maximum likelihood (IRLS),
  with one method of \code{\link{subsample_methods}} that fits its family: on all rows or on a
  subsample of k rows. The binomial family with the logit link and the Poisson family with the log
  link are fitted. The result reads as a \code{glm} fit: \code{coef}, \code{vcov}, \code{confint}
  (Wald), \code{summary}, \code{predict}, \code{fitted}, \code{residuals}, \code{nobs},
  \code{family}, \code{deviance}, \code{df.residual}, \code{logLik} (so \code{AIC} and \code{BIC}),
  \code{anova}, \code{model.matrix}, \code{update} and the diagnostics, model selection and sandwich
  errors of \code{\link{subsample_diagnostics}} work on it.
}
\usage{
subsample_glm(formula, data, family = binomial(), method, k = NULL, seed = NULL,
              errors = c("robust", "ordinary"), weights = NULL, offset, subset,
              na.action, threads = NULL, control = list(), contrasts = NULL,
              model = TRUE, rows = NULL, ...)

\method{print}{subsample_glm}(x, digits = max(3L, getOption("digits") - 3L),
      seconds = getOption("subsample.seconds", FALSE), ...)
\method{summary}{subsample_glm}(object, ...)
\method{print}{summary.subsample_glm}(x, digits = max(3L, getOption("digits") - 3L),
      signif.stars = getOption("show.signif.stars"), ...)
\method{family}{subsample_glm}(object, ...)
\method{deviance}{subsample_glm}(object, ...)
\method{residuals}{subsample_glm}(object,
          type = c("deviance", "pearson", "working", "response", "partial"), ...)
\method{logLik}{subsample_glm}(object, ...)
\method{predict}{subsample_glm}(object, newdata, type = c("link", "response", "terms"),
        se.fit = FALSE, na.action = na.pass, ...)
}
\arguments{
  \item{formula, data, subset, na.action, contrasts}{as for \code{\link[stats]{glm}}: factors,
    interactions, transformations and \code{offset()} terms work as there. The formula must keep its
    intercept. A binomial response is 0 or 1 a row: numbers, \code{TRUE}/\code{FALSE}, or a factor
    whose first level is 0 and every other 1, as \code{glm} reads it; a Poisson response is a count
    of at least 0.}
  \item{family}{as for \code{glm}: a family object (\code{binomial()}, \code{poisson()}), a family
    function (\code{binomial}) or its name (\code{"binomial"}). The families and links are the
    engine's; any other (\code{probit}, \code{quasipoisson}, \code{Gamma}) is refused in the words
    of R's own families. The \code{gaussian} family is least squares: fit it with
    \code{\link{subsample_lm}}. In \code{glm}'s order, \code{subsample_glm(y ~ x, binomial, d,
    "full")}, a family given second is the family and the data third the data.}
  \item{weights, rows}{as for \code{\link{subsample_lm}}: \code{weights = NULL} only, and a refit of
    given rows by \code{"full"}.}
  \item{method}{the name of one method of \code{subsample_methods()} whose \code{families} hold
    the family, or \code{"all"}: each of the table's \code{"all"} that does (see
    \code{\link{subsample_lm}}).}
  \item{k}{the rows of the fit: at most the rows of the data and at least the method's
    \code{minimum_k}; \code{NULL} for 20 a coefficient, at least 1000 and at most the rows. Methods
    that fit every row ignore it.}
  \item{seed}{a whole number from 0 to \eqn{2^{32}-1} that makes every random choice of the fit,
    and so its numbers, the same on every run and number of threads; \code{NULL} to seed from the
    clock.}
  \item{errors}{\code{"robust"}: the sandwich of the score on the rows fitted,
    \eqn{I^{-1} (\sum_i s_i^2 \tilde x_i \tilde x_i') I^{-1}}{I^-1 (sum s_i^2 x_i x_i') I^-1} with
    \eqn{s_i}{s_i} the row's (weighted) \eqn{y_i - \hat\mu_i}{y_i - mu_i}; \code{"ordinary"}: the
    inverse of the Fisher information \eqn{I}, as \code{glm} gives it. Both use the normal
    quantile.}
  \item{offset}{as for \code{glm}: a known term of each row's linear predictor, evaluated in
    \code{data}; with \code{offset()} terms, their sum. For a Poisson rate it is the log of the
    exposure.}
  \item{threads}{threads the fit and the copy of the data may use (\code{NULL}: every core); the
    numbers are the same for any number.}
  \item{control}{a list such as \code{\link[stats]{glm.control}} gives: \code{epsilon}, IRLS stops
    when \eqn{|dev - dev_{old}| / (|dev| + 0.1) < \epsilon}{|dev - dev_old| / (|dev| + 0.1) <
    epsilon}, and \code{maxit}, the most iterations. A setting not given takes the engine's own
    (\code{1e-10} and \code{50}); \code{glm.control()} itself gives R's (\code{1e-8} and
    \code{25}). \code{trace = TRUE} is refused.}
  \item{model}{whether the fit keeps its model frame.}
  \item{...}{for \code{subsample_glm}, nothing: an argument given here (\code{weights},
    \code{start}) is refused rather than ignored.}
  \item{x, object}{a \code{subsample_glm} fit, or its summary.}
  \item{digits, signif.stars}{as for \code{print.summary.glm}.}
  \item{seconds}{whether the printed heading shows the time of the fit.}
  \item{newdata}{a data frame of the model's variables, the offset's included; without it, the
    fit's own rows.}
  \item{type}{for \code{predict}, the scale: \code{"link"} (the linear predictor) or
    \code{"response"} (the mean), or \code{"terms"}; for \code{residuals}, as \code{residuals.glm}.}
  \item{se.fit}{whether \code{predict} gives the standard errors of its predictions, from the fit's
    \code{vcov} (on the response scale times \eqn{|d\mu/d\eta|}{|d mu / d eta|}).}
}
\details{
  The fit is the engine's: the same rows, method, seed and \code{control} give the numbers of the
  command line's \code{subsample_fit --family} bit for bit. \code{full} with \code{errors =
  "ordinary"} is \code{glm}'s fit: with \code{control = glm.control(epsilon = 1e-14, maxit = 100)} on
  both, estimates and standard errors agree to 1e-8 relative, and the deviances and iterations are
  \code{glm}'s.

  A fit that did not converge in \code{maxit} iterations, or whose fitted probabilities reached 0
  or 1 (separated classes) or whose rates reached 0, keeps its last estimate and warns as
  \code{glm} does; \code{summary} repeats the warning. A response that the family cannot fit stops
  with the row and value (\dQuote{the response late: row 17 holds 2, which is not 0 or 1, as a
  binomial response must be}), and so does a binomial response of one class. A method that does not
  fit the family is refused with the list of those that do, from the method table. Aliased
  coefficients are \code{NA}, as for \code{\link{subsample_lm}}.
}
\value{
  \code{subsample_glm} returns an object of class \code{c("subsample_glm", "subsample_lm")} (as a
  \code{glm} fit is also an \code{lm}), a list with the elements of a \code{\link{subsample_lm}} fit
  (\code{coefficients}, \code{vcov}, \code{df = Inf}, \code{aliased}, \code{method}, \code{k},
  \code{rows}, \code{n}, \code{every_row}, \code{seconds}, \code{errors}, \code{call}, \code{terms},
  \code{xlevels}, \code{contrasts}, \code{na.action}, \code{model}) and those of a \code{glm} fit:
  \item{family}{the family object.}
  \item{deviance, loglik, aic, rank, df.residual, df.null}{those of the fit's own rows (see
    \code{\link{subsample_lm}}): every row for \code{full} (the fit's own deviance), the rows drawn,
    weighted by the method's weights scaled to a mean of 1, for a subsample.}
  \item{null.deviance}{the deviance of the intercept-only model (with the offset) on every row, for
    \code{full}; \code{NA} for a subsample fit.}
  \item{iter, converged, boundary}{the IRLS iterations, whether they met the rule, and whether a
    fitted mean reached the edge of the family's range.}
  \item{control}{the \code{epsilon} and \code{maxit} the fit stopped by.}
  \item{glm}{the engine's report: the deviance of the rows fitted, the null deviance, the
    iterations, the stopping rule and the warnings.}

  \code{nobs} is the rows fitted (k for \code{uniform}), and \code{residuals}, \code{fitted},
  \code{weights}, \code{deviance}, \code{logLik}, \code{AIC} and \code{BIC} are those of the same
  rows: \code{glm}'s own for \code{full}, and for a subsample those \code{glm} gives for the rows drawn
  with the method's weights (scaled to a mean of 1), which its estimate solves. They measure the fit
  on its sample: an AIC compares models fitted on the same rows (as \code{drop1} and \code{step} fit
  them), not a subsample with the data. \code{summary} gives the table of \code{summary.glm}
  (Estimate, Std. Error, z value, Pr(>|z|)), \code{cov.scaled} (the fit's \code{vcov}),
  \code{cov.unscaled} and \code{dispersion} (1), the errors' rule, the dispersion line, the deviances
  on their degrees of freedom, the AIC and the iterations with the rule they stopped by.
  \code{confint} gives Wald intervals, estimate \eqn{\pm}{+/-} \code{qnorm} \eqn{\times}{x}
  standard error (\code{confint.default} of a \code{glm} fit).
}
\seealso{\code{\link{subsample_lm}} for least squares, \code{\link{subsample_methods}} for the
  methods of each family.}
\examples{
set.seed(1)
d <- data.frame(distance = rlnorm(5000, 6.5, 0.6), hours = runif(5000, 0.5, 3),
                carrier = factor(sample(c("AA", "DL", "UA"), 5000, TRUE)))
d$late <- rbinom(5000, 1, plogis(-1 + 5e-4 * d$distance))
d$minutes <- rpois(5000, d$hours * exp(0.5 + 2e-4 * d$distance))
fit <- subsample_glm(late ~ distance + carrier, d, binomial(), "uniform", k = 1000, seed = 1,
                     threads = 1)
summary(fit)
confint(fit)
predict(fit, data.frame(distance = c(300, 2000), carrier = "DL"), type = "response")
rate <- subsample_glm(minutes ~ distance, d, poisson, "full", offset = log(hours), threads = 1)
rate
# "full" with ordinary errors is glm's fit.
all.equal(coef(subsample_glm(late ~ distance, d, "binomial", "full", errors = "ordinary")),
          coef(glm(late ~ distance, binomial, d)), tolerance = 1e-6)
}
