\name{subsample_study}
\alias{subsample_study}
\alias{summary.subsample_study}
\alias{plot.subsample_study}
\alias{[.subsample_study}
\alias{rbind.subsample_study}
\alias{merge.subsample_study}
\title{The Simulation Study of the Methods}
\description{
  Runs the methods over cells, as the command line's \code{subsample_study} does with the same
  options: a cell is a data set and a subsample size k, and every method runs on \code{reps}
  replications of each. A replication draws a training set from the data set, whose responses come
  from \code{noise} (by default regenerated once around its least-squares fit, the truth); every
  method fits the training set, and its estimate is scored against the truth.
}
\usage{
subsample_study(formula, data, x = NULL, y = NULL, design = NULL, rows = NULL,
                predictors = NULL, file = NULL, response = NULL, use = NULL,
                missing = c("error", "drop"), na = NULL, separator = NULL,
                header = NULL, decimal = NULL, train = NULL, k = NULL, reps = NULL,
                methods = NULL, seed = NULL, threads = NULL, level = 0.95,
                errors = NULL, noise = c("once", "each", "none"),
                ties = c("all", "exact"), family = stats::gaussian(), control = list(),
                memory_limit = NULL, progress = interactive(), subset, na.action)

\method{summary}{subsample_study}(object, level = attr(object, "level"), ...)
\method{plot}{subsample_study}(x, y, which = 1L, ...)
\method{[}{subsample_study}(x, ...)
\method{rbind}{subsample_study}(..., deparse.level = 1)
\method{merge}{subsample_study}(x, y, ...)
}
\arguments{
  \item{formula, data, subset, na.action}{the data set as a model of a data frame, made as
    \code{\link{subsample_lm}} makes it (the formula keeps its intercept).}
  \item{x, y}{or the data set as a numeric matrix of predictors and a response vector. For
    \code{plot} and \code{[}, \code{x} is the study and \code{y} is not used; for \code{merge}, the
    study and the data frame merged with it.}
  \item{design, rows, predictors}{or a generated data set: a design of the command line's
    \code{--design} (\code{"normal"}, \code{"t"}, \dots), with \code{rows} rows (one value, or
    several: a data set each) of \code{predictors} predictors (default 8).}
  \item{file}{or a file of data as the command line's \code{--data} reads it. Without any of
    these, the study's own file \file{./data/data.txt} is read, as the command line reads it; a
    call without data where there is no such file stops and says so.}
  \item{response, use}{the response column and the predictor columns of a delimited file, by header
    name or 1-based number, as \code{--response} and \code{--use} (by default the first column, and
    all the others). Columns not used are not read, so a text column may stay in the file.}
  \item{missing}{\code{"error"}: a missing value in a used column stops, naming its line;
    \code{"drop"}: such rows are left out, and a message says how many.}
  \item{na}{more strings that mean a missing value, besides \code{NA}, \code{NaN}, \code{nan} and
    the empty field.}
  \item{separator, header}{the file's separator (\code{"comma"}, \code{"tab"}, \code{"semicolon"}
    or \code{"whitespace"}) and whether its first line names the columns, when they are not to be
    detected.}
  \item{decimal}{the decimal separator of the file's numbers, \code{"dot"} or \code{"comma"}, as
    \code{--decimal} (\code{NULL}: detected, commas only in a file separated by semicolons, as
    \code{write.csv2} writes it). Either way the values are the same bits; a file that mixes the two
    stops, naming the line. What the reader settled that you should know (rows that all end in a
    separator, read with their columns where they belong) is shown as a \code{message}.}
  \item{train}{rows of each training set (\code{NULL}: half the rows, rounded down).}
  \item{k}{the subsample size, or several (\code{NULL}: \code{train / 8}, rounded down).}
  \item{reps}{replications of each cell (\code{NULL}: the command line's 1000).}
  \item{methods}{names of \code{\link{subsample_methods}}, in the order they run, or \code{"all"}
    (\code{NULL}: the study's methods, those with \code{in_study}).}
  \item{seed}{a whole number from 0 to \eqn{2^{32}-1} that decides every random choice (\code{NULL}:
    the study's own randomness, seeded from the clock where it is not fixed).}
  \item{threads}{replication workers (\code{NULL}: every core); the numbers are the same for any
    number.}
  \item{level}{the confidence level of the intervals whose coverage the summary shows, one number
    between 0 and 1 (for \code{summary}, by default the study's own).}
  \item{errors}{the standard errors of the methods that fit rows of the data by ordinary least
    squares: \code{"ordinary"} or \code{"robust"} (HC1), as the command line's \code{--errors};
    \code{NULL}, the default, is ordinary for least squares and robust (the sandwich of the score)
    under a family fitted by IRLS, as \code{subsample_fit}'s; see \code{\link{subsample_methods}}.}
  \item{noise}{where the responses of the replications come from, as \code{--noise}; see Details.
    The truth is the fit of all rows in every mode: least squares, or under a \code{family} the
    maximum-likelihood fit.}
  \item{ties}{the tie rule of \code{IBOSS} and \code{IBOSS_ADJUST}, as for
    \code{\link{subsample_lm}}, but \code{"all"} by default, as the command line's study: with no
    other settings the study is the command line's on any data, ties included. A method that fitted
    more rows than k on average in a cell says so in a \code{message}.}
  \item{family}{\code{gaussian()} (least squares, the default) or a family as
    \code{\link{subsample_glm}} takes it (\code{binomial()}, \code{poisson()}), as \code{--family}:
    the truth is then the maximum-likelihood fit of all rows, the regenerated responses are drawn from
    the family with its means, and without \code{methods} the study runs every method that fits the
    family. The rows then carry a \code{family} column, and \code{noise_sd} is \code{NaN}.}
  \item{control}{IRLS's stopping rule under a family, as \code{\link{subsample_glm}} takes it
    (\code{epsilon} and \code{maxit}, such as \code{glm.control()} gives).}
  \item{memory_limit}{bytes the study may use (\code{NULL}: what the system has).}
  \item{progress}{whether to show a \code{\link[utils]{txtProgressBar}} once the study has run a
    second.}
  \item{object}{a study.}
  \item{which}{for \code{plot}, its one panel: 1, the MSE against k (or the rows).}
  \item{...}{for \code{plot}, graphical parameters: \code{ylim}, \code{xlab}, \code{main},
    \code{log} and the others go to \code{\link[graphics]{plot}}, and \code{col}, \code{pch} (one a
    method), \code{lty} (one a data set) and \code{lwd} to the lines. For \code{rbind}, studies (and
    data frames of their columns); for \code{[} and \code{merge}, as for data frames.}
  \item{deparse.level}{as for \code{\link[base]{rbind}}.}
}
\details{
  With the same data, options and seed the rows are those of the command line's \code{--csv}, bit
  for bit, the times apart; a matrix given here gives the numbers of the same values in a file.
  A setting the engine refuses stops with its message; an interrupt (Ctrl-C) stops the study
  within about a second.

  The study keeps its \code{level} as an attribute, through \code{[}, \code{subset}, \code{head},
  \code{rbind} and \code{merge}. Rows of studies run at different levels keep all of them, and their
  summary stops unless \code{summary(x, level = )} states the one to use. The summary reads the
  columns \code{rows}, \code{train}, \code{k}, \code{rep}, \code{method}, \code{sq_error},
  \code{err_0} \dots \code{err_p}, \code{se_0} \dots \code{se_p}, \code{df}, \code{rows_used} and
  \code{time_s}; one missing, or of the wrong type, stops with its name. Rows that repeat a cell,
  replication and method (two studies of the same cells bound together) stop too: renumber
  \code{rep} of one first; so do rows of studies of different \code{noise} modes, whose figures
  measure different things.

  The modes of \code{noise}:
  \describe{
    \item{\code{"once"}}{(the default, the command line's study) the responses are regenerated once
      as the full fit plus N(0, 1) noise, and every replication draws its training set from that one
      data set. It measures how far each method lands from the fit of the data set it was given; the
      coverage and se/sd of the methods of many rows do not measure their intervals (below).}
    \item{\code{"each"}}{every replication's training set gets fresh N(0, 1) noise around the full
      fit, from the seeded stream with common random numbers: replication r has the same noise in
      every cell and beside any methods. Every method's coverage and se/sd then say whether its
      intervals hold, \code{full} and \code{IBOSS} included.}
    \item{\code{"none"}}{the data's own responses, not regenerated, scored against the full fit of
      all rows: how the methods and their intervals behave on the real relation, unequal variances
      and model error included (\code{errors = "robust"} then matters). Only data given here or in a
      file has own responses; a \code{design} is refused.}
  }

  Why \code{full}'s \code{se/sd} is about 1.4 under \code{noise = "once"}: the responses of a data
  set are drawn once, around its least-squares fit, and every replication then draws a training set
  of half its rows. The reported
  standard error of \code{full} is the spread of its estimate over fresh noise; over the
  replications, with the noise fixed, its estimate only varies with which half of the rows is the
  training set, whose variance is the share \eqn{1 - train/rows} of that. So se/sd is about
  \eqn{1/\sqrt{1 - train/rows}}, \eqn{\sqrt{2}} for the default half. \code{full}'s coverage is
  then not a measure of its intervals: it is centred on the one noise draw, not on the truth, and
  falls on either side of the level (0.87 to 0.94 at level 0.9 and 0.95 have been seen). A method of k rows, with k small against the training set, draws most of its
  spread from its own subsample, and its se/sd stays near 1. Under \code{noise = "each"} every
  replication has noise of its own, and \code{full}'s se/sd is near 1 too.

}
\value{
  \code{subsample_study} returns a data frame of class \code{"subsample_study"}, one row per
  cell, replication and method, with the columns of the command line's CSV: \code{rows},
  \code{train}, \code{k}, \code{rep}, \code{method}, \code{sq_error} (the squared distance of the
  estimate to the truth), \code{est_0} \dots \code{est_p} (the estimates, the intercept first),
  \code{err_0} \dots \code{err_p} (estimate minus truth), \code{se_0} \dots \code{se_p} (the reported standard errors, \code{NaN} for none),
  \code{df} (of the intervals' t quantile; \code{Inf} for the normal quantile), \code{rows_used}
  (the rows, sketch rows or group means the fit used), \code{noise}, \code{noise_sd} and
  \code{seed} (the mode, the noise's standard deviation, the data's residual sd about its full fit
  under \code{"none"}, and the study's seed, \code{NA} from the clock; the same in every row),
  \code{fit_seed} (the seed with which the command line's \code{subsample_fit --seed} makes the same
  fit of the replication's training rows; \code{NA} for a fit of \code{data_analysis}'s methods run
  on the shared stream, in a least-squares study without a seed) and \code{time_s} (the time of the
  fit).

  \code{summary} returns a data frame of the command line's summary table, one row per cell and
  method, with the numbers it prints: \code{mse_x1000} (the mean of \code{sq_error}, times 1000),
  \code{se_x1000} (its Monte-Carlo standard error), \code{intercept} and \code{slopes} (its parts),
  \code{time_ms} (the mean time of a fit), \code{vs_full} (that over the time of \code{full}),
  the coverage at \code{level} (named \code{cover95} at 0.95) and \code{se/sd}, the mean reported
  standard error over the spread of the estimates (here from the errors, to rounding); \code{NA}
  where a method reports no errors; and \code{rows_used}, the mean of the rows the fits used (the
  command line prints it where it is not k). It is computed from the rows, so it holds for a subset of
  them too. Its attribute \code{noise} names the mode of the rows.

  \code{plot} draws MSE x 1000 against k (or against the rows, for several data sets and one k) on
  log-log axes, with bars of two standard errors: a line for each method and data set, a colour
  and a symbol for each method, a line type for each data set, labelled in the legend. It returns
  the summary invisibly, with a column \code{line} naming the line each row is on.
}
\seealso{\code{\link{subsample_methods}}, \code{\link{subsample_lm}}.}
\examples{
s <- subsample_study(design = "t", rows = 20000, k = c(200, 800, 3200), reps = 20, seed = 1,
                     methods = c("full", "uniform", "IBOSS", "OSMAC_A"), threads = 2)
head(s)
summary(s)
summary(s[s$k == 800, ], level = 0.9)
# Fresh noise for every replication: coverage and se/sd of every method measure its intervals.
summary(subsample_study(design = "t", rows = 20000, k = 800, reps = 20, seed = 1, noise = "each",
                        methods = c("full", "IBOSS"), threads = 2))
plot(s, main = "t design, 20000 rows")
}
