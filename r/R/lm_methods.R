# The methods of a "subsample_lm" object, in the shape of lm()'s.

# The fit in one line: the method, the rows it used and its time.
fit_heading <- function(x) {
  used <- if (x$every_row) sprintf("all %d rows", x$n) else sprintf("k = %d of %d rows", x$k, x$n)
  sprintf("%s: %s, %s s", x$method, used, format(signif(x$seconds, 3L)))
}

print.subsample_lm <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("\nCall:\n", paste(deparse(x$call), sep = "\n", collapse = "\n"), "\n\n", sep = "")
  cat(fit_heading(x), "\n\nCoefficients:\n", sep = "")
  print.default(format(x$coefficients, digits = digits), print.gap = 2L, quote = FALSE)
  cat("\n")
  invisible(x)
}

summary.subsample_lm <- function(object, ...) {
  estimate <- object$coefficients
  se <- sqrt(diag(object$vcov))
  statistic <- estimate / se
  normal <- is.infinite(object$df)
  p <- if (normal) 2 * pnorm(-abs(statistic)) else 2 * pt(-abs(statistic), object$df)
  table <- cbind(estimate, se, statistic, p)
  dimnames(table) <- list(names(estimate),
                          c("Estimate", "Std. Error",
                            if (normal) c("z value", "Pr(>|z|)") else c("t value", "Pr(>|t|)")))
  structure(list(call = object$call, heading = fit_heading(object), errors = object$errors, df = object$df,
                 coefficients = table),
            class = "summary.subsample_lm")
}

print.summary.subsample_lm <- function(x, digits = max(3L, getOption("digits") - 3L),
                                       signif.stars = getOption("show.signif.stars"), ...) {
  cat("\nCall:\n", paste(deparse(x$call), sep = "\n", collapse = "\n"), "\n\n", sep = "")
  cat(x$heading, "\n\nCoefficients:\n", sep = "")
  printCoefmat(x$coefficients, digits = digits, signif.stars = signif.stars, na.print = "NA", ...)
  cat("\nStandard errors: ", x$errors, if (is.finite(x$df)) paste(" on", x$df, "degrees of freedom"), "\n\n",
      sep = "")
  invisible(x)
}

vcov.subsample_lm <- function(object, ...) object$vcov

nobs.subsample_lm <- function(object, ...) object$n

formula.subsample_lm <- function(x, ...) {
  if (is.null(x$terms)) stop("a fit of a matrix has no formula", call. = FALSE)
  formula(x$terms)
}

confint.subsample_lm <- function(object, parm, level = 0.95, ...) {
  estimate <- object$coefficients
  names <- names(estimate)
  if (missing(parm)) parm <- names else if (is.numeric(parm)) parm <- names[parm]
  tails <- (1 - level) / 2
  tails <- c(tails, 1 - tails)
  q <- if (is.infinite(object$df)) qnorm(tails) else qt(tails, object$df)
  se <- sqrt(diag(object$vcov))[parm]
  interval <- estimate[parm] + se %o% q
  dimnames(interval) <- list(parm, paste(format(100 * tails, trim = TRUE, scientific = FALSE, digits = 3), "%"))
  interval
}

predict.subsample_lm <- function(object, newdata, na.action = na.pass, ...) {
  if (missing(newdata)) stop("newdata is needed: a subsample fit keeps no data", call. = FALSE)
  if (is.null(object$terms)) {
    x <- as.matrix(newdata)
    if (ncol(x) != length(object$coefficients) - 1L)
      stop("newdata must have the ", length(object$coefficients) - 1L, " columns of the fit's x", call. = FALSE)
    return(drop(x %*% object$coefficients[-1L]) + object$coefficients[[1L]])
  }
  terms <- delete.response(object$terms)
  mf <- model.frame(terms, newdata, na.action = na.action, xlev = object$xlevels)
  if (!is.null(classes <- attr(terms, "dataClasses"))) .checkMFClasses(classes, mf)
  drop(model.matrix(terms, mf, contrasts.arg = object$contrasts) %*% object$coefficients)
}
