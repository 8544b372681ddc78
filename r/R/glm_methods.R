# The methods of a "subsample_glm" object, in the shape of glm()'s. The estimate, its
# covariance and the fit's deviance, iterations and warnings are the method's; the
# fitted values, residuals, deviance, likelihood and rows (nobs) are those of its own
# rows (own_rows) under the estimate (for a fit of every row, the fit's own). The rest
# (coef, vcov, confint with the normal quantile, nobs, formula, model.frame,
# model.matrix) are those of "subsample_lm".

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
  else if (!is.na(x$deviance))
    cat("\nOn ", own_rows_words(nobs(x), FALSE, !is.null(own_rows(x)$weights)), ": deviance ",
        format(signif(x$deviance, digits)), " on ", x$df.residual, " degrees of freedom, AIC ",
        format(signif(x$aic, digits)), "\n", sep = "")
  cat("\n")
  invisible(x)
}

summary.subsample_glm <- function(object, ...) {
  aliased <- object$aliased
  table <- coefficient_table(object)
  structure(list(call = object$call, heading = fit_heading(object), errors = object$errors, df = object$df,
                 more_rows = object$more_rows, coefficients = table, aliased = aliased, vcov = object$vcov,
                 cov.scaled = object$vcov, cov.unscaled = object$vcov, dispersion = 1,
                 family = object$family, every_row = object$every_row, rows = nobs(object),
                 weighted = !is.null(own_rows(object)$weights),
                 deviance = object$deviance, null.deviance = object$null.deviance, df.residual = object$df.residual,
                 df.null = object$df.null, aic = object$aic, iter = object$iter, control = object$control,
                 warnings = object$glm$warnings, rank = object$rank,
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
  else if (!is.na(x$deviance))
    cat(paste0("On ", own_rows_words(x$rows, FALSE, x$weighted), ":\n"),
        deviance_lines("Residual deviance", x$deviance, x$df.residual, digits), sep = "")
  if (length(x$na.action)) cat("  (", naprint(x$na.action), ")\n", sep = "")
  cat("AIC: ", format(x$aic, digits = max(4L, digits + 1L)), if (!x$every_row) " (of the rows fitted)", "\n\n", "Number of Fisher Scoring iterations: ", x$iter,
      " (stopped by |dev - dev_old| / (|dev| + 0.1) < ", format(x$control$epsilon), ", at most ", x$control$maxit,
      ")\n\n", sep = "")
  invisible(x)
}

family.subsample_glm <- function(object, ...) object$family

deviance.subsample_glm <- function(object, ...) object$deviance

# The residuals of the fit's own rows as residuals.glm gives them, deviance residuals by default.
residuals.subsample_glm <- function(object, type = c("deviance", "pearson", "working", "response", "partial"), ...) {
  type <- match.arg(type)
  residuals(fit_view(object, "residuals", with_qr = type == "partial"), type = type)
}

# The likelihood of the fit's own rows under the estimate, as logLik.glm gives it, on
# the coefficients not aliased.
logLik.subsample_glm <- function(object, ...) {
  if (is.na(object$loglik)) no_own_rows(object, "logLik")
  structure(object$loglik, nobs = nobs(object), df = object$rank, class = "logLik")
}

predict.subsample_glm <- function(object, newdata, type = c("link", "response", "terms"), se.fit = FALSE,
                                  na.action = na.pass, ...) {
  type <- match.arg(type)
  one_flag(se.fit, "se.fit")
  own <- missing(newdata) || is.null(newdata)
  if (type == "terms") {
    view <- fit_view(object, "predict(type = \"terms\")")
    if (own) return(stats::predict(view, type = "terms", se.fit = se.fit, ...))
    return(stats::predict(view, newdata, type = "terms", se.fit = se.fit, na.action = na.action, ...))
  }
  kept <- !object$aliased
  if (own) {
    view <- fit_view(object, "predict() of its own rows", with_qr = FALSE)
    eta <- view$linear.predictors
    x <- view$x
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
  if (own) fit <- napredict(view$na.action, fit)
  if (!se.fit) return(fit)
  x <- x[, kept, drop = FALSE]
  se <- sqrt(rowSums((x %*% object$vcov[kept, kept, drop = FALSE]) * x))
  if (type == "response") se <- se * abs(object$family$mu.eta(eta))
  names(se) <- names(eta)
  if (own) se <- napredict(view$na.action, se)
  list(fit = fit, se.fit = se, residual.scale = 1)
}
