\name{subsample_methods}
\alias{subsample_methods}
\title{The Estimation Methods}
\description{
  The methods of the engine's table, one row each: the names that \code{\link{subsample_lm}},
  \code{\link{subsample_glm}}, \code{\link{subsample_fit}} and \code{\link{subsample_study}}
  accept, with the families each one fits.
}
\usage{
subsample_methods()
}
\value{
  A data frame with one row per method, in the order \code{methods = "all"} runs them:
  \item{name}{the method's name.}
  \item{description}{what it fits, in one line.}
  \item{in_all}{whether \code{methods = "all"} runs it.}
  \item{in_study}{whether the study of \code{data_analysis} runs it: the default \code{methods} of
    \code{subsample_study}.}
  \item{minimum_k}{the smallest subsample size it takes, as a rule in the number of predictors p
    (\code{"p+1"}, \code{"2p"}); \code{NA} for a method that fits every row whatever k is.}
  \item{errors}{the rule of its standard errors and of the quantile of its intervals.}
  \item{robust}{whether it offers the errors robust to unequal variances (HC1) instead, as
    \code{errors = "robust"} asks.}
  \item{families}{the families it fits, joined by \code{", "}: \code{"gaussian"} (least squares,
    \code{subsample_lm}) for every method, and \code{"binomial"} and \code{"poisson"} for those that
    \code{subsample_glm} takes.}
}
\examples{
m <- subsample_methods()
m[, c("name", "minimum_k", "robust")]
# The methods that fit a logistic regression.
m$name[grepl("binomial", m$families)]
}
