# The methods of a "subsample_glm" object, in the shape of glm()'s. The estimate, its
# covariance and the fit's deviance, iterations and warnings are the method's; the
# fitted values, residuals, deviance and likelihood are those of every row of the data
# under the estimate (for a fit of every row, the fit's own). The rest (coef, vcov,
# confint with the normal quantile, nobs, formula, model.frame, model.matrix, anova)
# are those of "subsample_lm".

# Deviances on their degrees of freedom, a line each, as summary.glm shows them.
deviance_lines <- function(labels, deviances, df, digits) {
  paste0(format(labels, justify = "right"), ": ", format(deviances, digits = max(5L, digits + 1L)), "  on ",
         format(df), "  degrees of freedom\n", collapse = "")
}

print.subsample_glm <- function(x, digits = max(3L, getOption("digits") - 3L),
                                seconds = getOption("subsample.seconds", FALSE), ...) {
  print_call(x$call)
  cat(fit_heading(x, isTRUE(seconds)), "\n", more_rows_line(x$more_rows), coefficients_heading(x$aliased), sep = "")
  print.default(format(x$coefficients, digits = digits), print.gap = 2L, quote = FALSE)
  if (x$every_row)
    cat("\nDegrees of Freedom: ", x$df.null, " Total (i.e. Null);  ", x$df.residual, " Residual\n",
        "Null Deviance:\t    ", format(signif(x$null.deviance, digits)), "\nResidual Deviance: ",
        format(signif(x$deviance, digits)), " \tAIC: ", format(signif(x$aic, digits)), "\n", sep = "")
  else
    cat("\nOn all ", length(x$y), " rows under the estimate: deviance ", format(signif(x$deviance, digits)), " on ",
        x$df.residual, " degrees of freedom, AIC ", format(signif(x$aic, digits)), "\n", sep = "")
  cat("\n")
  invisible(x)
}

summary.subsample_glm <- function(object, ...) {
  aliased <- object$aliased
  table <- coefficient_table(object)
  structure(list(call = object$call, heading = fit_heading(object), errors = object$errors, df = object$df,
                 more_rows = object$more_rows, coefficients = table, aliased = aliased, vcov = object$vcov,
                 family = object$family, every_row = object$every_row, rows = object$rows, n = length(object$y),
                 deviance = object$deviance, null.deviance = object$null.deviance, df.residual = object$df.residual,
                 df.null = object$df.null, aic = object$aic, iter = object$iter, control = object$control,
                 fit_deviance = object$glm$deviance, warnings = object$glm$warnings, rank = object$rank,
                 na.action = object$na.action),
            class = c("summary.subsample_glm", "summary.subsample_lm"))
}

print.summary.subsample_glm <- function(x, digits = max(3L, getOption("digits") - 3L),
                                        signif.stars = getOption("show.signif.stars"), ...) {
  print_call(x$call)
  cat(x$heading, "\n", more_rows_line(x$more_rows), sep = "")
  for (line in x$warnings) cat(line, "\n", sep = "")
  cat(coefficients_heading(x$aliased))
  table <- matrix(NA_real_, length(x$aliased), ncol(x$coefficients),
                  dimnames = list(names(x$aliased), colnames(x$coefficients)))
  table[!x$aliased, ] <- x$coefficients
  printCoefmat(table, digits = digits, signif.stars = signif.stars, na.print = "NA", ...)
  cat("\nStandard errors: ", x$errors, "\n", sep = "")
  cat("\n(Dispersion parameter for ", x$family$family, " family taken to be 1)\n\n", sep = "")
  if (x$every_row)
    cat(deviance_lines(c("Null deviance", "Residual deviance"), c(x$null.deviance, x$deviance),
                       c(x$df.null, x$df.residual), digits))
  else
    cat(deviance_lines(c(sprintf("Residual deviance of the %d rows fitted", x$rows),
                         sprintf("Residual deviance of all %d rows under the estimate", x$n)),
                       c(x$fit_deviance, x$deviance), c(x$rows - x$rank, x$df.residual), digits))
  if (length(x$na.action)) cat("  (", naprint(x$na.action), ")\n", sep = "")
  cat("AIC: ", format(x$aic, digits = max(4L, digits + 1L)), "\n\n", "Number of Fisher Scoring iterations: ", x$iter,
      " (stopped by |dev - dev_old| / (|dev| + 0.1) < ", format(x$control$epsilon), ", at most ", x$control$maxit,
      ")\n\n", sep = "")
  invisible(x)
}

family.subsample_glm <- function(object, ...) object$family

deviance.subsample_glm <- function(object, ...) object$deviance

# The residuals of every row as residuals.glm gives them, deviance residuals by default.
residuals.subsample_glm <- function(object, type = c("deviance", "pearson", "working", "response"), ...) {
  type <- match.arg(type)
  y <- object$y
  mu <- object$fitted.values
  family <- object$family
  r <- switch(type,
              deviance = {
                d <- sqrt(pmax(family$dev.resids(y, mu, rep(1, length(y))), 0))
                ifelse(y > mu, d, -d)
              },
              pearson = (y - mu) / sqrt(family$variance(mu)),
              working = object$residuals,
              response = y - mu)
  naresid(object$na.action, r)
}

# The likelihood of every row under the estimate, from the family's AIC as logLik.glm
# takes it, on the coefficients not aliased.
logLik.subsample_glm <- function(object, ...) {
  n <- length(object$y)
  structure(object$rank - object$aic / 2, nobs = n, df = object$rank, class = "logLik")
}

predict.subsample_glm <- function(object, newdata, type = c("link", "response"), se.fit = FALSE,
                                  na.action = na.pass, ...) {
  type <- match.arg(type)
  one_flag(se.fit, "se.fit")
  kept <- !object$aliased
  own_rows <- missing(newdata) || is.null(newdata)
  if (own_rows) {
    eta <- object$linear.predictors
    if (se.fit) x <- model.matrix(object)
  } else {
    # As predict.lm, the offset of new rows is that of the formula's offset() terms and
    # of the call's offset argument, evaluated in newdata.
    terms <- delete.response(object$terms)
    mf <- model.frame(terms, newdata, na.action = na.action, xlev = object$xlevels)
    if (!is.null(classes <- attr(terms, "dataClasses"))) .checkMFClasses(classes, mf)
    x <- model.matrix(terms, mf, contrasts.arg = object$contrasts)
    offset <- rep(0, nrow(x))
    variables <- attr(object$terms, "variables")
    for (i in attr(object$terms, "offset"))
      offset <- offset + eval(variables[[i + 1L]], newdata, environment(object$terms))
    if (!is.null(object$call$offset))
      offset <- offset + eval(object$call$offset, newdata, environment(object$terms))
    if (!all(kept)) warning("prediction from a rank-deficient fit may be misleading", call. = FALSE)
    eta <- drop(x[, kept, drop = FALSE] %*% object$coefficients[kept]) + offset
  }
  fit <- if (type == "link") eta else object$family$linkinv(eta)
  if (own_rows) fit <- napredict(object$na.action, fit)
  if (!se.fit) return(fit)
  x <- x[, kept, drop = FALSE]
  se <- sqrt(rowSums((x %*% object$vcov[kept, kept, drop = FALSE]) * x))
  if (type == "response") se <- se * abs(object$family$mu.eta(eta))
  names(se) <- names(eta)
  if (own_rows) se <- napredict(object$na.action, se)
  list(fit = fit, se.fit = se, residual.scale = 1)
}
