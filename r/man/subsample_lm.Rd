\name{subsample_lm}
\alias{subsample_lm}
\alias{print.subsample_lm}
\alias{summary.subsample_lm}
\alias{print.summary.subsample_lm}
\alias{vcov.subsample_lm}
\alias{confint.subsample_lm}
\alias{predict.subsample_lm}
\alias{nobs.subsample_lm}
\alias{formula.subsample_lm}
\title{Fit a Linear Model by a Subsample Estimator}
\description{
  Fits a linear model as \code{\link[stats]{lm}} does, by one method of
  \code{\link{subsample_methods}}: least squares on all rows, on a subsample of k rows, on a sketch
  of k rows or on group means. The result reads as an \code{lm} fit: \code{coef}, \code{vcov},
  \code{confint}, \code{predict}, \code{nobs}, \code{formula} and \code{summary} work on it.
}
\usage{
subsample_lm(formula, data, method, k = NULL, seed = NULL,
             errors = c("robust", "ordinary"), subset, na.action,
             threads = NULL, contrasts = NULL, ...)

\method{print}{subsample_lm}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{subsample_lm}(object, ...)
\method{print}{summary.subsample_lm}(x, digits = max(3L, getOption("digits") - 3L),
      signif.stars = getOption("show.signif.stars"), ...)
\method{vcov}{subsample_lm}(object, ...)
\method{confint}{subsample_lm}(object, parm, level = 0.95, ...)
\method{predict}{subsample_lm}(object, newdata, na.action = na.pass, ...)
\method{nobs}{subsample_lm}(object, ...)
\method{formula}{subsample_lm}(x, ...)
}
\arguments{
  \item{formula, data, subset, na.action, contrasts}{as for \code{\link[stats]{lm}}: the model
    frame and the design matrix are made by \code{model.frame} and \code{model.matrix}, so factors,
    interactions and transformations work as there. The formula must keep its intercept.}
  \item{method}{the name of one method of \code{subsample_methods()}.}
  \item{k}{the rows (or sketch rows) of the fit: at most the rows of the data and at least the
    method's \code{minimum_k}; \code{NULL} for 20 a coefficient, at least 1000 and at most the
    rows. Methods that fit every row ignore it.}
  \item{seed}{a whole number from 0 to \eqn{2^{32}-1} that makes every random choice of the fit,
    and so its numbers, the same on every run and number of threads; \code{NULL} to seed from the
    clock.}
  \item{errors}{\code{"robust"}: the errors robust to unequal variances (HC1) for the methods that
    offer them (column \code{robust} of \code{subsample_methods()}); \code{"ordinary"}: the rule of
    the method's row. Methods without the robust ones always give their own.}
  \item{threads}{threads the fit and the copy of the data may use (\code{NULL}: every core); the
    numbers are the same for any number.}
  \item{...}{for \code{subsample_lm}, nothing: an argument given here (\code{weights},
    \code{offset}) is refused rather than ignored.}
  \item{x, object}{a \code{subsample_lm} fit, or its summary.}
  \item{digits, signif.stars}{as for \code{print.summary.lm}.}
  \item{parm, level}{as for \code{\link[stats]{confint}}.}
  \item{newdata}{a data frame of the model's variables (for a fit by \code{\link{subsample_fit}}, a
    matrix of its columns).}
}
\details{
  Every method fits an intercept of its own, so the design matrix is passed without its intercept
  column, and a formula without an intercept (\code{y ~ x - 1}, \code{y ~ 0 + x}) is refused.

  One call fits one method. For several, call it once for each, for example
  \code{lapply(c("full", "OSMAC_A"), function(m) subsample_lm(f, d, m, seed = 1))}: each method
  draws from a generator of its own, so a method's fit does not depend on which others are fitted,
  and with a seed each gives the numbers of the command line's \code{subsample_fit --seed} for
  the same rows.

  The standard errors follow the method's rule (the \code{errors} column of
  \code{subsample_methods()}). Rules with Student t intervals give \code{df}, the degrees of
  freedom of the rows, sketch rows or group means fitted; rules with the normal quantile give
  \code{df = Inf}, and \code{summary} then shows z values. A fit without a finite estimate (its
  normal equations singular) gives \code{NaN} coefficients and a warning that says why.
}
\value{
  \code{subsample_lm} returns an object of class \code{"subsample_lm"}, a list with
  \item{coefficients}{the named estimate, intercept first.}
  \item{vcov}{the covariance matrix of the estimate by the method's rule; its diagonal's roots are
    the standard errors (\code{NaN} where the rule gives none).}
  \item{df}{the degrees of freedom of the intervals' t quantile; \code{Inf} for the normal
    quantile.}
  \item{method, k, n}{the method, the rows (or sketch rows) it fitted and the rows of the data.}
  \item{every_row}{whether the method fits every row whatever k is.}
  \item{seconds}{the time of the fit itself (construction and fit of the estimator), without the
    standard errors and the copy of the data.}
  \item{errors}{the rule of the standard errors, in words.}
  \item{call, terms, xlevels, contrasts, na.action}{as in an \code{lm} fit.}

  \code{summary} returns an object whose \code{coefficients} is the table of
  \code{summary.lm}: Estimate, Std. Error, t value and Pr(>|t|), or z value and Pr(>|z|) for the
  normal quantile. \code{confint} uses \code{qt} on \code{df}, or \code{qnorm}. \code{predict}
  gives the model matrix of \code{newdata}, made with the fit's terms and factor levels, times the
  coefficients. The fit keeps no data, so \code{predict} needs \code{newdata}.
}
\seealso{\code{\link{subsample_fit}} for a matrix, \code{\link{subsample_study}} to compare the
  methods.}
\examples{
set.seed(1)
d <- data.frame(x = rnorm(5000), g = factor(sample(c("a", "b", "c"), 5000, TRUE)))
d$y <- 1 + 2 * d$x + as.integer(d$g) + rnorm(5000)
fit <- subsample_lm(y ~ x * g, d, "OSMAC_A", k = 500, seed = 1, threads = 1)
fit
summary(fit)
confint(fit)
predict(fit, data.frame(x = c(0, 1), g = c("a", "c")))
# "full" with ordinary errors is lm's fit.
all.equal(coef(subsample_lm(y ~ x * g, d, "full", errors = "ordinary")), coef(lm(y ~ x * g, d)))
}
