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
\alias{vcov.summary.subsample_lm}
\alias{residuals.subsample_lm}
\alias{fitted.subsample_lm}
\alias{df.residual.subsample_lm}
\alias{deviance.subsample_lm}
\alias{sigma.subsample_lm}
\alias{weights.subsample_lm}
\alias{variable.names.subsample_lm}
\alias{model.frame.subsample_lm}
\alias{model.matrix.subsample_lm}
\alias{logLik.subsample_lm}
\alias{anova.subsample_lm}
\alias{plot.subsample_lm}
\alias{print.subsample_fits}
\title{Fit a Linear Model by a Subsample Estimator}
\description{
  Fits a linear model as \code{\link[stats]{lm}} does, by one method of
  \code{\link{subsample_methods}}: least squares on all rows, on a subsample of k rows, on a sketch
  of k rows or on group means. The result reads as an \code{lm} fit: \code{coef}, \code{vcov},
  \code{confint}, \code{predict}, \code{nobs}, \code{formula}, \code{summary}, \code{residuals},
  \code{fitted}, \code{deviance}, \code{sigma}, \code{df.residual}, \code{logLik} (so \code{AIC} and
  \code{BIC}), \code{anova}, \code{model.matrix}, \code{update}, \code{plot} and the diagnostics and
  model selection of \code{\link{subsample_diagnostics}} work on it.
}
\usage{
subsample_lm(formula, data, method, k = NULL, seed = NULL,
             errors = c("robust", "ordinary"), subset, weights = NULL,
             na.action, threads = NULL, contrasts = NULL, model = TRUE,
             ties = c("exact", "all"), rows = NULL, ...)

\method{print}{subsample_lm}(x, digits = max(3L, getOption("digits") - 3L),
      seconds = getOption("subsample.seconds", FALSE), ...)
\method{summary}{subsample_lm}(object, ...)
\method{print}{summary.subsample_lm}(x, digits = max(3L, getOption("digits") - 3L),
      signif.stars = getOption("show.signif.stars"), ...)
\method{vcov}{subsample_lm}(object, ...)
\method{vcov}{summary.subsample_lm}(object, ...)
\method{confint}{subsample_lm}(object, parm, level = 0.95, ...)
\method{predict}{subsample_lm}(object, newdata, se.fit = FALSE,
        interval = c("none", "confidence", "prediction"), level = 0.95,
        type = c("response", "terms"), na.action = na.pass, ...)
\method{nobs}{subsample_lm}(object, ...)
\method{formula}{subsample_lm}(x, ...)
\method{residuals}{subsample_lm}(object,
          type = c("working", "response", "deviance", "pearson", "partial"), ...)
\method{fitted}{subsample_lm}(object, ...)
\method{df.residual}{subsample_lm}(object, ...)
\method{deviance}{subsample_lm}(object, ...)
\method{sigma}{subsample_lm}(object, ...)
\method{weights}{subsample_lm}(object, ...)
\method{variable.names}{subsample_lm}(object, full = FALSE, ...)
\method{model.frame}{subsample_lm}(formula, ...)
\method{model.matrix}{subsample_lm}(object, ...)
\method{logLik}{subsample_lm}(object, REML = FALSE, ...)
\method{anova}{subsample_lm}(object, ..., test = NULL)
\method{print}{subsample_fits}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{plot}{subsample_lm}(x, which = c(1L, 2L, 3L, 5L), points = 1e5,
     ask = FALSE, ...)
}
\arguments{
  \item{formula, data, subset, na.action, contrasts}{as for \code{\link[stats]{lm}}: the model
    frame and the design matrix are made by \code{model.frame} and \code{model.matrix}, so factors,
    interactions and transformations work as there. The formula must keep its intercept.}
  \item{method}{the name of one method of \code{subsample_methods()}, or \code{"all"}: every method of
    the table's \code{"all"} that fits the family, each with the same arguments, in a named list of
    class \code{"subsample_fits"} (its \code{print} shows the coefficients of each).}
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
  \item{ties}{what \code{IBOSS} and \code{IBOSS_ADJUST} do with values equal to a column's cut:
    \code{"exact"} takes exactly \eqn{r = \lfloor k/2p \rfloor}{r = floor(k / 2p)} rows on each side
    of each column among the rows not yet taken, the tied rows in an order drawn from the method's own
    generator (reproducible with \code{seed}), so that the fit has \eqn{2rp \le k}{2 r p <= k} rows;
    \code{"all"} takes every tied row, as the command line's study does, and may fit many more than k
    rows on data with repeated values (counts, codes, rounded values, the 0/1 columns of a factor).
    The other methods ignore it.}
  \item{weights}{\code{NULL} only: the methods fit no prior weights (they weight the rows they draw
    themselves), and any other value is refused.}
  \item{rows}{a refit on given rows by \code{"full"}: a fit (its \code{rows_drawn}, with the method's
    weights) or row numbers of the model frame (a row listed twice is fitted twice). The formula may
    be another; \code{method} is left out. The rows of a fit that weights its draws
    (\code{OSMAC_A}, \code{SLEV}) are fitted with its weights as it fits them, with the sandwich of
    that fit: the same formula gives the method's own estimate and covariance. \code{update(fit, . ~
    . + x3)} of a subsample fit refits its rows so.}
  \item{model}{whether the fit keeps its model frame (as \code{lm}'s \code{model = TRUE});
    without it \code{model.frame} and \code{model.matrix} make it again from the call.}
  \item{...}{for \code{subsample_lm}, nothing: an argument given here is refused rather than
    ignored. For \code{anova}, further fits; for \code{plot}, graphical parameters.}
  \item{test}{for \code{anova}: \code{"F"} or \code{"Chisq"} (\code{"LRT"}) for least squares,
    \code{"Chisq"}, \code{"LRT"} or \code{"Rao"} for a family.}
  \item{which, points, ask}{for \code{plot}: the panels of \code{plot.lm} (1 residuals against fitted
    values, 2 normal Q-Q of the standardised residuals, 3 scale-location, 4 Cook's distances, 5
    residuals against leverage, 6 Cook's distances against leverage), drawn for at most
    \code{points} rows (a sample of them beyond, which the subtitle states), and whether to ask
    before each.}
  \item{x, object}{a \code{subsample_lm} fit, or its summary (for \code{model.frame}, \code{formula}
    is the fit).}
  \item{digits, signif.stars}{as for \code{print.summary.lm}.}
  \item{seconds}{whether the printed heading shows the time of the fit; off by default, so that
    the same script prints the same text.}
  \item{parm, level}{as for \code{\link[stats]{confint}}; \code{level} is one number between 0 and
    1.}
  \item{newdata}{a data frame of the model's variables (for a fit by \code{\link{subsample_fit}}, a
    matrix of its columns); without it, the fit's own rows.}
  \item{se.fit, interval}{as for \code{\link[stats]{predict.lm}}: the standard errors of the
    predictions, \eqn{\sqrt{x' V x}} with \eqn{V} the fit's \code{vcov}, and intervals by the
    quantile of the fit's rule (\code{qt} on \code{df}, or \code{qnorm}); a prediction interval adds
    \code{sigma(fit)^2} to the variance.}
  \item{type}{for \code{predict}, \code{"response"} or \code{"terms"} (as \code{predict.lm}, on the fit's
    own rows); for \code{residuals}, as \code{residuals.lm}, \code{"partial"} included.}
  \item{full}{for \code{variable.names}, whether to name coefficients without an estimate too.}
  \item{REML}{only \code{FALSE}: a subsample fit has no REML likelihood.}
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
  \code{df = Inf}, and \code{summary} then shows z values.

  A fit that used more rows than k (\code{IBOSS} under \code{ties = "all"} on tied values) says so
  in a warning that names the cause and how to get k; \code{print} and \code{summary} repeat it.

  Aliased coefficients are detected as \code{lm} detects them, at its tolerance, in the system each
  method solves: its rows, sketch rows or group means, so a subsample that misses a rare level of a
  factor has no estimate of that level. As in \code{lm}, they are \code{NA} in \code{coef},
  \code{vcov} (their rows and columns), \code{confint} and the printed table, whose heading says
  \dQuote{(1 not defined because of singularities)}; the other coefficients are the fit without
  them. \code{predict} leaves their columns out, and warns \dQuote{prediction from a rank-deficient
  fit may be misleading} for new rows, as \code{predict.lm} does; \code{df.residual} and
  \code{logLik} count only the coefficients estimated. A fit without a finite estimate for another
  reason (sampling probabilities that cannot be drawn from) gives \code{NaN} coefficients and a
  warning that says why.
}
\value{
  \code{subsample_lm} returns an object of class \code{"subsample_lm"}, a list with
  \item{coefficients}{the named estimate, intercept first; \code{NA} where aliased.}
  \item{vcov}{the covariance matrix of the estimate by the method's rule; its diagonal's roots are
    the standard errors (\code{NaN} where the rule gives none).}
  \item{df}{the degrees of freedom of the intervals' t quantile; \code{Inf} for the normal
    quantile.}
  \item{method}{the method.}
  \item{k}{the k asked (the default one when none was), \code{NA} for a method that fits every
    row.}
  \item{aliased}{a named logical vector: which coefficients are aliased.}
  \item{rows}{the rows the estimate was fitted on, as the method counts them: rows of the data, draws,
    sketch rows or group means (\code{fitted_rows} names which), as the engine reports them; k for
    most methods of k rows, \eqn{2rp \le k}{2 r p <= k} for \code{IBOSS} under \code{ties =
    "exact"}, more than k under \code{ties = "all"} when values tie at its cuts, \eqn{2p} or fewer
    group means for \code{new}, every row for \code{full}. \code{nobs} gives it, and \code{print}
    and \code{summary} show it in their heading.}
  \item{fitted_rows}{what \code{rows} counts: \code{"rows"}, \code{"draws"}, \code{"sketch rows"},
    \code{"group means"} or \code{"transformed rows"}.}
  \item{more_rows}{the line that says the fit used more rows than k, and why; \code{""} when it did
    not.}
  \item{ties}{the tie rule asked.}
  \item{n}{the rows of the data.}
  \item{every_row}{whether the method fits every row whatever k is.}
  \item{seconds}{the time of the fit itself (construction and fit of the estimator), without the
    standard errors and the copy of the data.}
  \item{errors}{the rule of the standard errors, in words.}
  \item{rows_drawn}{the rows the method drew, increasing, a row drawn twice listed twice: numbers from 1
    among the rows the engine was given (those of the model frame, after \code{na.action}); empty for
    a method that fits every row or rows it made. \code{x[fit$rows_drawn, ]} is the sample.}
  \item{draw_weights}{the weight the method's fit gives each draw (1 for an unweighted one, \code{1 /
    prob} up to a constant for a weighted one).}
  \item{prob}{each drawn row's probability: of one draw for the draws with replacement (whose weighted
    fits weight a draw by \code{1/prob}), of inclusion (k / n) for \code{uniform}'s draw without
    replacement, \code{NaN} for \code{IBOSS}'s selection by the values.}
  \item{deviance, tss, loglik, aic}{the weighted residual and total sums of squares, the
    log-likelihood and AIC of the fit's own rows.}
  \item{rank, df.residual}{the coefficients estimated, and the own rows less them: the degrees of
    freedom of \code{sigma}, not the intervals' \code{df}.}
  \item{call, terms, xlevels, contrasts, na.action, model, assign}{as in an \code{lm} fit.}

  A fit keeps no value a row of the data but its model frame, with \code{model = TRUE} (as
  \code{lm}); residuals and fitted values are computed when asked, from the model frame or from the
  call's data.

  The estimate, \code{vcov} and \code{df} are the method's. What \code{lm} takes from the residuals
  is taken on the fit's own rows under the estimate: every row for a fit of every row, the rows drawn
  for a subsample (a row drawn twice counted twice), each weighted by the method's weight scaled to a
  mean of 1 (1 for an unweighted method). They are what \code{lm} gives for those rows with those
  weights: \code{residuals}, \code{fitted}, \code{weights}, \code{nobs}, \code{df.residual},
  \code{deviance} (the weighted sum of squares), \code{sigma}, \code{logLik}, \code{AIC} and
  \code{BIC} agree with each other on them, and \code{predict(fit, data)} gives every row of the
  data. For \code{full} with ordinary errors each is \code{lm}'s. A fit of rows it made (sketch rows,
  group means) has no own rows: those are refused with the reason. \code{anova} of one fit of every
  row is \code{lm}'s table of sequential sums of squares, of several their F (or chi-squared) table;
  of subsample fits, whose rows differ, it is the Wald test of each term (of one fit) or of the
  coefficients each larger fit adds (of several), on the fit's covariance (F on \code{df}, or
  chi-squared for the normal quantile).

  \code{summary} returns an object whose \code{coefficients} is the table of
  \code{summary.lm}: Estimate, Std. Error, t value and Pr(>|t|), or z value and Pr(>|z|) for the
  normal quantile. \code{confint} uses \code{qt} on \code{df}, or \code{qnorm}. \code{predict}
  gives the model matrix of \code{newdata}, made with the fit's terms and factor levels, times the
  coefficients.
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
predict(fit, data.frame(x = c(0, 1), g = c("a", "c")), interval = "confidence")
nobs(fit)
small <- subsample_lm(y ~ x + g, d, "OSMAC_A", k = 500, seed = 1, threads = 1)
anova(small, fit)
# "full" with ordinary errors is lm's fit.
all.equal(coef(subsample_lm(y ~ x * g, d, "full", errors = "ordinary")), coef(lm(y ~ x * g, d)))
}
