# The methods of a "subsample_lm" object, in the shape of lm()'s. The estimate, its
# covariance and df are the method's; the residuals, fitted values, deviance, sigma,
# R squared, likelihood and rows (nobs) are those of the fit's own rows (own_rows)
# under the estimate: every row for "full", the rows drawn, weighted by the method's
# weights scaled to a mean of 1, for a subsample.

# The fit in one line: the method, the k asked, the rows (sketch rows, group means) its
# estimate used of the data's and, where asked, its time.
fit_heading <- function(x, seconds = FALSE) {
  # Counts in digits, also where they are doubles (a file's rows may pass an integer's range).
  count <- function(n) format(n, scientific = FALSE, trim = TRUE)
  used <- paste0(count(x$rows), if (x$fitted_rows != "rows") paste0(" ", x$fitted_rows), " of ", count(x$n), " rows")
  if (isTRUE(x$given_rows)) used <- paste0(count(x$k), " rows given of ", count(x$n), " rows")
  paste0(x$method, ": ", if (x$every_row) "all rows, " else if (isTRUE(x$given_rows)) "" else sprintf("k = %d, ", x$k),
         used,
         if (seconds) paste0(", ", format(signif(x$seconds, 3L)), " s"))
}

# The line under the heading of a fit of more rows than k, with its cause and how to get k.
more_rows_line <- function(text) if (nzchar(text)) paste0(strwrap(text, exdent = 2L), "\n", collapse = "") else ""

# The heading of the coefficients, with the count of those aliased as lm gives it.
coefficients_heading <- function(aliased) {
  paste0("\nCoefficients:", if (any(aliased)) sprintf(" (%d not defined because of singularities)", sum(aliased)),
         "\n")
}

# A call printed, its rows argument (a refit's rows) shown by their count.
print_call <- function(call) {
  if (!is.null(call$rows) && !is.name(call$rows) && !is.call(call$rows))
    call$rows <- as.name(sprintf("<%d rows>", length(call$rows$rows_drawn %||% call$rows)))
  cat("\nCall:\n", paste(deparse(call), sep = "\n", collapse = "\n"), "\n\n", sep = "")
}

print.subsample_lm <- function(x, digits = max(3L, getOption("digits") - 3L),
                               seconds = getOption("subsample.seconds", FALSE), ...) {
  print_call(x$call)
  cat(fit_heading(x, isTRUE(seconds)), "\n", more_rows_line(x$more_rows), coefficients_heading(x$aliased), sep = "")
  print.default(format(x$coefficients, digits = digits), print.gap = 2L, quote = FALSE)
  cat("\n")
  invisible(x)
}

# The estimates, errors, t or z values and p-values of a fit's coefficients but the
# aliased ones, as summary.lm's table leaves them out.
coefficient_table <- function(object) {
  aliased <- object$aliased
  estimate <- object$coefficients[!aliased]
  se <- sqrt(diag(object$vcov))[!aliased]
  statistic <- estimate / se
  normal <- is.infinite(object$df)
  p <- if (normal) 2 * pnorm(-abs(statistic)) else 2 * pt(-abs(statistic), object$df)
  table <- cbind(estimate, se, statistic, p)
  dimnames(table) <- list(names(estimate),
                          c("Estimate", "Std. Error",
                            if (normal) c("z value", "Pr(>|z|)") else c("t value", "Pr(>|t|)")))
  table
}

# As summary.lm's, the table leaves out the aliased coefficients, which `aliased` names;
# the printed table shows them as NA.
summary.subsample_lm <- function(object, ...) {
  aliased <- object$aliased
  table <- coefficient_table(object)
  sigma <- sqrt(object$deviance / object$df.residual)
  n <- nobs(object)
  r.squared <- 1 - object$deviance / object$tss
  structure(list(call = object$call, heading = fit_heading(object), errors = object$errors, df = object$df,
                 more_rows = object$more_rows, coefficients = table, aliased = aliased, vcov = object$vcov,
                 cov.unscaled = object$vcov / sigma^2, sigma = sigma, r.squared = r.squared,
                 adj.r.squared = 1 - (1 - r.squared) * (n - 1) / object$df.residual,
                 df.residual = object$df.residual, n = n, every_row = object$every_row,
                 weighted = !is.null(own_rows(object)$weights),
                 na.action = object$na.action),
            class = "summary.subsample_lm")
}

# The words of a fit's own rows: "all 400 rows", "the 200 rows fitted" (weighted).
own_rows_words <- function(n, every_row, weighted) {
  if (every_row) sprintf("all %d rows", n)
  else paste0("the ", n, " rows fitted", if (weighted) " (weighted by the method's weights, scaled to a mean of 1)")
}

print.summary.subsample_lm <- function(x, digits = max(3L, getOption("digits") - 3L),
                                       signif.stars = getOption("show.signif.stars"), ...) {
  print_call(x$call)
  cat(x$heading, "\n", more_rows_line(x$more_rows), coefficients_heading(x$aliased), sep = "")
  table <- matrix(NA_real_, length(x$aliased), ncol(x$coefficients),
                  dimnames = list(names(x$aliased), colnames(x$coefficients)))
  table[!x$aliased, ] <- x$coefficients
  printCoefmat(table, digits = digits, signif.stars = signif.stars, na.print = "NA", ...)
  cat("\nStandard errors: ", x$errors, if (is.finite(x$df)) paste(" on", x$df, "degrees of freedom"), "\n",
      sep = "")
  if (is.finite(x$sigma))
    cat("On ", own_rows_words(x$n, x$every_row, x$weighted),
        " under the estimate: residual standard error ", format(signif(x$sigma, digits)),
        " on ", x$df.residual, " degrees of freedom\n", "Multiple R-squared: ", formatC(x$r.squared, digits = digits),
        ",\tAdjusted R-squared: ", formatC(x$adj.r.squared, digits = digits), "\n", sep = "")
  if (length(x$na.action)) cat("(", naprint(x$na.action), ")\n", sep = "")
  cat("\n")
  invisible(x)
}

vcov.subsample_lm <- function(object, ...) object$vcov

vcov.summary.subsample_lm <- function(object, ...) object$vcov

nobs.subsample_lm <- function(object, ...) object$df.residual + object$rank

residuals.subsample_lm <- function(object, type = c("working", "response", "deviance", "pearson", "partial"), ...) {
  type <- match.arg(type)
  residuals(fit_view(object, "residuals", with_qr = type == "partial"), type = type)
}

fitted.subsample_lm <- function(object, ...) fitted(fit_view(object, "fitted values", with_qr = FALSE))

df.residual.subsample_lm <- function(object, ...) object$df.residual

deviance.subsample_lm <- function(object, ...) {
  if (is.na(object$deviance)) no_own_rows(object, "deviance")
  object$deviance
}

sigma.subsample_lm <- function(object, ...) sqrt(deviance(object) / object$df.residual)

# The weights of the fit's own rows: lm's and glm's prior weights (none given; for a
# weighted subsample, the method's weights scaled to a mean of 1), or glm's working ones.
weights.subsample_lm <- function(object, ...) weights(fit_view(object, "weights", with_qr = FALSE), ...)

case.names.subsample_lm <- function(object, full = FALSE, ...) {
  stats::case.names(fit_view(object, "case names", with_qr = FALSE), full = full, ...)
}

variable.names.subsample_lm <- function(object, full = FALSE, ...) {
  estimate <- object$coefficients
  names(estimate)[full | !is.na(estimate)]
}

formula.subsample_lm <- function(x, ...) {
  if (is.null(x$terms)) stop("a fit of a matrix has no formula", call. = FALSE)
  formula(x$terms)
}

model.frame.subsample_lm <- function(formula, ...) {
  if (!is.null(formula$model)) return(formula$model)
  if (is.null(formula$terms)) stop("a fit of a matrix has no model frame", call. = FALSE)
  model_frame_of(formula$call, environment(formula$terms))
}

model.matrix.subsample_lm <- function(object, ...) {
  if (is.null(object$terms)) return(cbind(`(Intercept)` = 1, object$x))
  model.matrix(object$terms, model.frame(object), contrasts.arg = object$contrasts)
}

confint.subsample_lm <- function(object, parm, level = 0.95, ...) {
  level <- level_of(level)
  estimate <- object$coefficients
  names <- names(estimate)
  if (missing(parm)) parm <- names else if (is.numeric(parm)) parm <- names[parm]
  if (anyNA(parm) || !all(parm %in% names))
    stop("parm must name coefficients of the fit: ", paste(names, collapse = ", "), call. = FALSE)
  tails <- (1 - level) / 2
  tails <- c(tails, 1 - tails)
  q <- quantile_of(object, tails)
  se <- sqrt(diag(object$vcov))[parm]
  interval <- estimate[parm] + se %o% q
  dimnames(interval) <- list(parm, paste(format(100 * tails, trim = TRUE, scientific = FALSE, digits = 3), "%"))
  interval
}

# The quantiles of the fit's intervals: Student t on its df, or the normal's.
quantile_of <- function(object, p) if (is.infinite(object$df)) qnorm(p) else qt(p, object$df)

predict.subsample_lm <- function(object, newdata, se.fit = FALSE, interval = c("none", "confidence", "prediction"),
                                 level = 0.95, type = c("response", "terms"), na.action = na.pass, ...) {
  type <- match.arg(type)
  if (type == "terms") {
    view <- fit_view(object, "predict(type = \"terms\")")
    if (missing(newdata) || is.null(newdata)) return(stats::predict(view, type = "terms", se.fit = se.fit, ...))
    return(stats::predict(view, newdata, type = "terms", se.fit = se.fit, na.action = na.action, ...))
  }
  interval <- match.arg(interval)
  one_flag(se.fit, "se.fit")
  level <- level_of(level)
  fit <- NULL
  own <- missing(newdata) || is.null(newdata)
  if (own) {
    view <- fit_view(object, "predict() of its own rows", with_qr = FALSE)
    if (!se.fit && interval == "none") return(fitted(view))
    x <- view$x
  } else if (is.null(object$terms)) {
    if (!is.numeric(newdata) && !is.data.frame(newdata)) stop("newdata must be a numeric matrix", call. = FALSE)
    x <- as.matrix(newdata)
    if (!is.numeric(x) || ncol(x) != length(object$coefficients) - 1L)
      stop("newdata must have the ", length(object$coefficients) - 1L, " numeric columns of the fit's x",
           call. = FALSE)
    beta <- estimable(object$coefficients)
    fit <- drop(x %*% beta[-1L]) + beta[[1L]]
    x <- cbind(1, x)
  } else {
    terms <- delete.response(object$terms)
    mf <- model.frame(terms, newdata, na.action = na.action, xlev = object$xlevels)
    if (!is.null(classes <- attr(terms, "dataClasses"))) .checkMFClasses(classes, mf)
    x <- model.matrix(terms, mf, contrasts.arg = object$contrasts)
  }
  # As lm's, a rank-deficient fit predicts new rows with its aliased columns left out.
  kept <- !object$aliased
  if (!all(kept) && !own)
    warning("prediction from a rank-deficient fit may be misleading", call. = FALSE)
  if (is.null(fit)) fit <- drop(x[, kept, drop = FALSE] %*% object$coefficients[kept])
  if (!se.fit && interval == "none") return(fit)
  x <- x[, kept, drop = FALSE]
  se <- sqrt(rowSums((x %*% object$vcov[kept, kept, drop = FALSE]) * x))
  if (interval != "none") {
    q <- quantile_of(object, (1 + level) / 2)
    half <- q * if (interval == "confidence") se else sqrt(se^2 + sigma(object)^2)
    fit <- cbind(fit = fit, lwr = fit - half, upr = fit + half)
  }
  # The fit's own rows, as its residuals are: with na.exclude, NA at the rows left out.
  if (own) {
    fit <- napredict(view$na.action, fit)
    se <- napredict(view$na.action, se)
  }
  if (se.fit) list(fit = fit, se.fit = se, df = object$df, residual.scale = sigma(object)) else fit
}

# The Gaussian log-likelihood of the fit's own rows under the estimate, at the variance
# that maximises it, as logLik.lm gives it (with its weights, for a weighted subsample).
logLik.subsample_lm <- function(object, REML = FALSE, ...) {
  if (!isFALSE(REML)) stop("a subsample fit has no REML likelihood", call. = FALSE)
  if (is.na(object$loglik)) no_own_rows(object, "logLik")
  n <- nobs(object)
  structure(object$loglik, nall = n, nobs = n, df = object$rank + 1L, class = "logLik")
}

