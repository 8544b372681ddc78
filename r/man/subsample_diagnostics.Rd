\name{subsample_diagnostics}
\alias{subsample_diagnostics}
\alias{influence.subsample_lm}
\alias{hatvalues.subsample_lm}
\alias{cooks.distance.subsample_lm}
\alias{rstandard.subsample_lm}
\alias{rstudent.subsample_lm}
\alias{dummy.coef.subsample_lm}
\alias{extractAIC.subsample_lm}
\alias{extractAIC.subsample_glm}
\alias{update.subsample_lm}
\alias{case.names.subsample_lm}
\alias{estfun.subsample_lm}
\alias{bread.subsample_lm}
\alias{vcovHC.subsample_lm}
\alias{vcovHAC.subsample_lm}
\alias{coeftest.subsample_lm}
\title{Influence, Model Selection and Sandwich Errors of a Subsample Fit}
\description{
  The diagnostics of \code{\link[stats]{influence.measures}}, \code{\link[stats]{extractAIC}} (so
  \code{drop1}, \code{add1} and \code{step}), \code{dummy.coef}, \code{case.names}, the estimating
  functions and bread of the \pkg{sandwich} package (so \code{vcovHC}, \code{vcovCL},
  \code{vcovHAC} and \code{sandwich}) and \pkg{lmtest}'s \code{coeftest} for the fits of
  \code{\link{subsample_lm}} and \code{\link{subsample_glm}}.
}
\usage{
\method{influence}{subsample_lm}(model, do.coef = TRUE, ...)
\method{hatvalues}{subsample_lm}(model, ...)
\method{cooks.distance}{subsample_lm}(model, ...)
\method{rstandard}{subsample_lm}(model, ...)
\method{rstudent}{subsample_lm}(model, ...)
\method{dummy.coef}{subsample_lm}(object, use.na = FALSE, ...)
\method{extractAIC}{subsample_lm}(fit, scale = 0, k = 2, ...)
\method{extractAIC}{subsample_glm}(fit, scale = 0, k = 2, ...)
\method{update}{subsample_lm}(object, formula., ..., evaluate = TRUE)
\method{case.names}{subsample_lm}(object, full = FALSE, ...)
\method{estfun}{subsample_lm}(x, ...)
\method{bread}{subsample_lm}(x, ...)
\method{vcovHC}{subsample_lm}(x, ...)
\method{vcovHAC}{subsample_lm}(x, ...)
\method{coeftest}{subsample_lm}(x, vcov. = NULL, df = NULL, ...)
}
\arguments{
  \item{model, object, fit, x}{a fit of \code{subsample_lm} or \code{subsample_glm}.}
  \item{do.coef, use.na, scale, k, full, evaluate}{as for the functions of \pkg{stats}.}
  \item{formula.}{a new formula, as for \code{\link[stats]{update}}.}
  \item{vcov., df}{as for \code{lmtest::coeftest}; \code{df} defaults to the fit's own (\code{Inf},
    so z values, for every \code{subsample_glm} fit and the normal-quantile rules).}
  \item{...}{passed on to the functions of \pkg{stats} and \pkg{sandwich}; for \code{update}, the
    arguments to change.}
}
\details{
  Each is the value of an \code{lm} or \code{glm} object made of the fit's own rows, with its
  estimate: for \code{full}, \code{glm}'s (\code{lm}'s) own values on every row; for a subsample,
  those of the weighted fit of the rows it drew, each weighted by the method's weight scaled to a
  mean of 1 (1 for \code{uniform} and \code{IBOSS}), whose estimating equations the estimate
  solves. A fit of rows it made (sketch rows, group means, \code{LCC}'s case-control rows) has none
  and is refused with the reason; \code{dummy.coef} needs no rows.

  \code{extractAIC}, \code{AIC} and \code{BIC} of a subsample are those of its rows fitted: they
  compare models fitted on those rows, not a subsample with the data. \code{update} with a new
  formula alone refits a subsample's rows (\code{rows = }), so \code{drop1}, \code{add1} and
  \code{step} compare models of the same rows; with any other argument the method draws again. The
  engine fits no model of the intercept alone, so \code{step} needs a \code{lower} scope of one term
  where it would reach it. The rows of a weighted method are refitted with its weights.

  \code{vcovHC(fit, type = "HC0")} of a subsample is the sandwich of the weighted score over the
  rows drawn: for \code{OSMAC_A} and \code{OSMAC_L}, the method's own covariance. \code{vcovCL} takes
  a formula of clusters for a fit of every row (\code{vcovCL(fit, cluster = ~origin)} is the value
  of the \code{glm} fit); \pkg{sandwich} evaluates such a formula over every row of the data, so
  for a subsample give the clusters of its rows drawn, \code{cluster = d$origin[fit$rows_drawn]}.
  \pkg{sandwich} gives \code{vcovCL}'s HC1 adjustment by default to \code{lm} objects alone: give
  \code{type = "HC1"} for \code{lm}'s value. \code{vcovHAC} orders a subsample's rows as the data's.
}
\examples{
set.seed(1)
d <- data.frame(distance = rlnorm(4000, 6.5, 0.6), hour = sample(5:23, 4000, TRUE),
                carrier = factor(sample(c("AA", "DL", "UA"), 4000, TRUE)))
d$late <- rbinom(4000, 1, plogis(-1 + 5e-4 * d$distance + 0.05 * (d$hour - 14)))
fit <- subsample_glm(late ~ distance + hour + carrier, binomial, d, "full", threads = 1)
head(cooks.distance(fit))
anova(fit, test = "Chisq")
drop1(fit, test = "Chisq")
if (requireNamespace("sandwich", quietly = TRUE)) sandwich::vcovCL(fit, cluster = ~hour)
small <- subsample_glm(late ~ distance + hour, binomial, d, "uniform", k = 800, seed = 1,
                       threads = 1)
head(hatvalues(small))
update(small, . ~ . + carrier)
}
