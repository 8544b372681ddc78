\name{subsample_fit}
\alias{subsample_fit}
\alias{print.subsample_file_fit}
\alias{summary.subsample_file_fit}
\alias{print.summary.subsample_file_fit}
\alias{vcov.subsample_file_fit}
\alias{nobs.subsample_file_fit}
\alias{confint.subsample_file_fit}
\alias{predict.subsample_file_fit}
\alias{residuals.subsample_file_fit}
\alias{fitted.subsample_file_fit}
\title{Fit a Subsample Estimator to a Matrix or to a File Read in Passes}
\description{
  The fit of \code{\link{subsample_lm}} on a numeric matrix of predictors and a response vector,
  without a formula: the intercept is the method's own, so \code{x} holds the predictors only.
  With \code{file}, the fit of a delimited file that is read in passes and never held, as the
  command line's \code{subsample_fit --stream} reads it, with the same numbers.
}
\usage{
subsample_fit(x, y, method, k = NULL, seed = NULL, threads = NULL,
              errors = c("robust", "ordinary"), ties = c("exact", "all"),
              file = NULL, ...)

## fit of a file:
## subsample_fit(file = "big.csv", response = "delay", use = c("distance", "dep_hour"),
##               method = "OSMAC_A", k = 2000, seed = 1, missing = "drop")

\method{predict}{subsample_file_fit}(object, newdata, type = c("link", "response"), ...)
\method{residuals}{subsample_file_fit}(object, ...)
\method{fitted}{subsample_file_fit}(object, ...)
}
\arguments{
  \item{x}{a numeric matrix, a row per observation; its column names name the coefficients
    (\code{x1}, \code{x2}, \dots without them, as the command line names them).}
  \item{y}{the responses, one per row of \code{x}.}
  \item{object, newdata, type}{for the methods of a file's fit: the fit, new rows (a data frame or
    matrix with the file's columns) and the scale of \code{predict}.}
  \item{method, k, seed, threads, errors, ties}{as for \code{\link{subsample_lm}}.}
  \item{file}{a delimited file (comma, tab, semicolon or whitespace separated, \code{.gz} read as it
    is decompressed), a directory of part files read in name order, or several paths read as one data set;
    given instead of \code{x} and \code{y}.}
  \item{\dots}{with \code{file} only: \code{response} and \code{use} (column names or numbers, as
    for \code{\link{subsample_study}}), \code{missing = c("error", "drop")}, \code{na},
    \code{separator}, \code{header}, \code{decimal}, \code{offset} (a column added to each row's
    linear predictor), \code{family} (as for \code{\link{subsample_glm}}, default gaussian) and
    \code{control} (\code{epsilon} and \code{maxit} of IRLS).}
}
\details{
  The matrix is copied once, into the rows the engine fits, on \code{threads} threads. A value
  that is not finite (\code{NA}, \code{NaN}, \code{Inf}) is refused; remove such rows first, or
  use \code{subsample_lm} with its \code{na.action}.
}
\section{Files read in passes}{
  Only the methods that stream fit a file (see \code{subsample_methods()} and the README): each
  reads the file once a pass, a \code{.gz} file decompressed again each time, and holds only what
  its rows bound by \code{k} need. The result has the bits of \code{subsample_fit --csv} on the
  same file and settings.
}
\value{
  With \code{file}, an object of class \code{"subsample_file_fit"}: the coefficients, their
  covariance \code{vcov}, \code{df}, the rows fitted \code{rows} (\code{nobs}) of the file's
  \code{n}, the rows \code{dropped} for a missing value, \code{rows_drawn} and \code{prob} as
  \code{subsample_lm} has them (the file's data rows numbered from 1, those dropped not counted),
  and \code{print}, \code{summary} and
  \code{confint} methods. \code{predict} takes new rows with the file's columns by name (and the
  offset's column, where the fit has one), on the link scale or with \code{type = "response"} the
  mean; \code{residuals} and \code{fitted} are refused, as the rows are never held. Rows left out
  for a missing value (\code{missing = "drop"}) are counted in a message.

  Otherwise an object of class \code{"subsample_lm"} as \code{subsample_lm} returns it, with \code{x} (the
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
