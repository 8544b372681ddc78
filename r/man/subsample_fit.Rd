\name{subsample_fit}
\alias{subsample_fit}
\title{Fit a Subsample Estimator to a Matrix}
\description{
  The fit of \code{\link{subsample_lm}} on a numeric matrix of predictors and a response vector,
  without a formula: the intercept is the method's own, so \code{x} holds the predictors only.
}
\usage{
subsample_fit(x, y, method, k = NULL, seed = NULL, threads = NULL,
              errors = c("robust", "ordinary"), ties = c("exact", "all"))
}
\arguments{
  \item{x}{a numeric matrix, a row per observation; its column names name the coefficients
    (\code{x1}, \code{x2}, \dots without them, as the command line names them).}
  \item{y}{the responses, one per row of \code{x}.}
  \item{method, k, seed, threads, errors, ties}{as for \code{\link{subsample_lm}}.}
}
\details{
  The matrix is copied once, into the rows the engine fits, on \code{threads} threads. A value
  that is not finite (\code{NA}, \code{NaN}, \code{Inf}) is refused; remove such rows first, or
  use \code{subsample_lm} with its \code{na.action}.
}
\value{
  An object of class \code{"subsample_lm"} as \code{subsample_lm} returns it, with \code{x} (the
  matrix given) and without \code{terms}: \code{predict} takes a matrix of the same columns as
  \code{newdata}, \code{model.matrix} is \code{x} with the intercept's column, and there is no
  formula.
}
\seealso{\code{\link{subsample_lm}}, \code{\link{subsample_methods}}.}
\examples{
set.seed(2)
x <- matrix(rnorm(20000 * 5), ncol = 5)
y <- drop(1 + x \%*\% (1:5)) + rnorm(20000)
fit <- subsample_fit(x, y, "IBOSS", k = 1000, threads = 1)
summary(fit)
}
