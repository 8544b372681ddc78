# The methods of a "subsample_lm" object, in the shape of lm()'s. The estimate, its
# covariance and df are the method's; the residuals, fitted values, deviance, sigma,
# R squared and likelihood are those of every row of the data under the estimate.

# The fit in one line: the method, the k asked, the rows (sketch rows, group means) its
# estimate used of the data's and, where asked, its time.
fit_heading <- function(x, seconds = FALSE) {
  # Counts in digits, also where they are doubles (a file's rows may pass an integer's range).
  count <- function(n) format(n, scientific = FALSE, trim = TRUE)
  used <- paste0(count(x$rows), if (x$fitted_rows != "rows") paste0(" ", x$fitted_rows), " of ", count(x$n), " rows")
  paste0(x$method, ": ", if (x$every_row) "all rows, " else sprintf("k = %d, ", x$k), used,
         if (seconds) paste0(", ", format(signif(x$seconds, 3L)), " s"))
}

# The line under the heading of a fit of more rows than k, with its cause and how to get k.
more_rows_line <- function(text) if (nzchar(text)) paste0(strwrap(text, exdent = 2L), "\n", collapse = "") else ""

# The heading of the coefficients, with the count of those aliased as lm gives it.
coefficients_heading <- function(aliased) {
  paste0("\nCoefficients:", if (any(aliased)) sprintf(" (%d not defined because of singularities)", sum(aliased)),
         "\n")
}

print_call <- function(call) cat("\nCall:\n", paste(deparse(call), sep = "\n", collapse = "\n"), "\n\n", sep = "")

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
  r <- object$residuals
  y <- object$fitted.values + r
  rss <- sum(r^2)
  n <- length(r)
  r.squared <- 1 - rss / sum((y - mean(y))^2)
  structure(list(call = object$call, heading = fit_heading(object), errors = object$errors, df = object$df,
                 more_rows = object$more_rows, coefficients = table, aliased = aliased, vcov = object$vcov,
                 sigma = sigma(object), r.squared = r.squared,
                 adj.r.squared = 1 - (1 - r.squared) * (n - 1) / object$df.residual,
                 df.residual = object$df.residual, n = n, na.action = object$na.action),
            class = "summary.subsample_lm")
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
  cat("On all ", x$n, " rows under the estimate: residual standard error ", format(signif(x$sigma, digits)),
      " on ", x$df.residual, " degrees of freedom\n", "Multiple R-squared: ", formatC(x$r.squared, digits = digits),
      ",\tAdjusted R-squared: ", formatC(x$adj.r.squared, digits = digits), "\n", sep = "")
  if (length(x$na.action)) cat("(", naprint(x$na.action), ")\n", sep = "")
  cat("\n")
  invisible(x)
}

vcov.subsample_lm <- function(object, ...) object$vcov

vcov.summary.subsample_lm <- function(object, ...) object$vcov

nobs.subsample_lm <- function(object, ...) object$rows

residuals.subsample_lm <- function(object, ...) naresid(object$na.action, object$residuals)

fitted.subsample_lm <- function(object, ...) napredict(object$na.action, object$fitted.values)

df.residual.subsample_lm <- function(object, ...) object$df.residual

deviance.subsample_lm <- function(object, ...) sum(object$residuals^2)

sigma.subsample_lm <- function(object, ...) sqrt(deviance(object) / object$df.residual)

# subsample_lm takes no weights, and the methods' own weights of the rows they drew
# are not reported.
weights.subsample_lm <- function(object, ...) NULL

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
  if (type == "terms") stop("predict(type = \"terms\") is not built for subsample fits; use type = \"response\"",
                            call. = FALSE)
  interval <- match.arg(interval)
  one_flag(se.fit, "se.fit")
  level <- level_of(level)
  fit <- NULL
  if (missing(newdata) || is.null(newdata)) {
    if (!se.fit && interval == "none") return(fitted(object))
    x <- model.matrix(object)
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
  if (!all(kept) && !(missing(newdata) || is.null(newdata)))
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
  if (missing(newdata) || is.null(newdata)) {
    fit <- napredict(object$na.action, fit)
    se <- napredict(object$na.action, se)
  }
  if (se.fit) list(fit = fit, se.fit = se, df = object$df, residual.scale = sigma(object)) else fit
}

# The Gaussian log-likelihood of every row of the data under the estimate, at the
# variance that maximises it (RSS / n), as logLik.lm gives it for an lm fit.
logLik.subsample_lm <- function(object, REML = FALSE, ...) {
  if (!isFALSE(REML)) stop("a subsample fit has no REML likelihood", call. = FALSE)
  r <- object$residuals
  n <- length(r)
  value <- -n / 2 * (log(2 * pi) + 1 - log(n) + log(sum(r^2)))
  structure(value, nall = n, nobs = n, df = sum(!is.na(object$coefficients)) + 1L, class = "logLik")
}

# The Wald test of the coefficients that the larger of two nested fits has beyond the
# smaller's, on the larger fit's estimate and covariance.
anova.subsample_lm <- function(object, ...) {
  others <- list(...)
  if (length(others) == 0L)
    stop("anova of one subsample fit: its sequential sums of squares would be those of least squares on the rows ",
         "fitted, which its estimate is not; give two nested fits for the Wald test of the larger one's extra ",
         "coefficients", call. = FALSE)
  if (length(others) > 1L || !inherits(others[[1L]], "subsample_lm"))
    stop("anova compares two subsample_lm fits", call. = FALSE)
  fits <- list(object, others[[1L]])
  sizes <- vapply(fits, function(f) length(f$coefficients), 0L)
  small <- fits[[which.min(sizes)]]
  large <- fits[[3L - which.min(sizes)]]
  extra <- setdiff(names(large$coefficients), names(small$coefficients))
  if (sizes[1L] == sizes[2L] || !all(names(small$coefficients) %in% names(large$coefficients)))
    stop("the fits are not nested: the coefficients of one must all be among those of the other", call. = FALSE)
  if (small$n != large$n) stop("the fits are of different data: ", small$n, " and ", large$n, " rows", call. = FALSE)
  b <- large$coefficients[extra]
  v <- large$vcov[extra, extra, drop = FALSE]
  if (anyNA(b) || anyNA(v)) stop("the larger fit has no estimate or covariance of ", paste(extra[is.na(b) |
    is.na(diag(v))], collapse = ", "), call. = FALSE)
  wald <- tryCatch(drop(t(b) %*% solve(v, b)),
                   error = function(e) stop("the covariance of the extra coefficients is singular", call. = FALSE))
  q <- length(extra)
  normal <- is.infinite(large$df)
  table <- data.frame(Coefficients = sizes[order(sizes)], Df = c(NA, q))
  if (normal) {
    table$Chisq <- c(NA, wald)
    table$`Pr(>Chisq)` <- c(NA, pchisq(wald, q, lower.tail = FALSE))
  } else {
    table$F <- c(NA, wald / q)
    table$`Pr(>F)` <- c(NA, pf(wald / q, q, large$df, lower.tail = FALSE))
  }
  models <- vapply(list(small, large), function(f)
    paste(deparse(if (is.null(f$terms)) f$call else formula(f$terms)), collapse = " "), "")
  structure(table, row.names = c("1", "2"), class = c("anova", "data.frame"),
            heading = c(paste0("Wald test of the coefficients of model 2 that model 1 leaves out, on model 2's ",
                               "covariance (", large$method, ": ", large$errors, ")\n"),
                        paste0("Model ", 1:2, ": ", models, collapse = "\n")))
}

# Residuals against fitted values, the first panel of plot.lm.
plot.subsample_lm <- function(x, ...) {
  shown <- list(x = fitted(x), y = residuals(x), xlab = "Fitted values", ylab = "Residuals",
                main = "Residuals vs Fitted", sub = paste(deparse(x$call), collapse = " "))
  do.call(plot, utils::modifyList(shown, list(...)))
  abline(h = 0, lty = 3, col = "gray")
  invisible(x)
}
