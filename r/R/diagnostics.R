# glm's and lm's diagnostics, model selection and sandwich errors of a fit, each that of
# its view (fit_view): for "full" the values glm or lm gives, for a subsample those of
# the weighted fit of the rows it drew. A fit of rows it made (sketch rows, group
# means) has none of them, and says why.

influence.subsample_lm <- function(model, do.coef = TRUE, ...) {
  stats::influence(fit_view(model, "influence"), do.coef = do.coef, ...)
}

hatvalues.subsample_lm <- function(model, ...) stats::hatvalues(fit_view(model, "hatvalues"), ...)

cooks.distance.subsample_lm <- function(model, ...) stats::cooks.distance(fit_view(model, "cooks.distance"), ...)

rstandard.subsample_lm <- function(model, ...) stats::rstandard(fit_view(model, "rstandard"), ...)

rstudent.subsample_lm <- function(model, ...) stats::rstudent(fit_view(model, "rstudent"), ...)

# The coefficients of every level of each factor, as dummy.coef gives them for lm.
dummy.coef.subsample_lm <- function(object, use.na = FALSE, ...) {
  if (is.null(object$terms)) stop("a fit of a matrix has no terms for dummy.coef", call. = FALSE)
  shell <- structure(list(coefficients = object$coefficients, terms = object$terms, xlevels = object$xlevels,
                          contrasts = object$contrasts, model = model.frame(object), call = object$call),
                     class = "lm")
  stats::dummy.coef(shell, use.na = use.na, ...)
}

# The edf and AIC of the fit's own rows as extractAIC gives them for lm (n log(RSS / n)
# + k edf, or RSS / scale - n + k edf with a scale) and glm (AIC + (k - 2) edf), which
# drop1, add1 and step compare. For a subsample they are those of the rows fitted, and
# update() of its formula alone refits those rows, so that the models compared share them.
extractAIC.subsample_lm <- function(fit, scale = 0, k = 2, ...) {
  if (is.na(fit$deviance)) no_own_rows(fit, "extractAIC")
  n <- nobs(fit)
  edf <- n - fit$df.residual
  fitted <- if (scale > 0) fit$deviance / scale - n else n * log(fit$deviance / n)
  c(edf, fitted + k * edf)
}

extractAIC.subsample_glm <- function(fit, scale = 0, k = 2, ...) {
  if (is.na(fit$deviance)) no_own_rows(fit, "extractAIC")
  c(fit$rank, fit$aic + (k - 2) * fit$rank)
}

# update() as for lm, but a new formula alone for a subsample refits the rows it drew
# with their weights (rows = ), which drop1, add1 and step rely on; with any other
# argument the method draws again.
update.subsample_lm <- function(object, formula., ..., evaluate = TRUE) {
  call <- stats::getCall(object)
  if (missing(formula.) || ...length() > 0L || object$every_row || length(object$rows_drawn) == 0L)
    return(NextMethod())
  call$formula <- stats::update(formula(object), formula.)
  for (name in c("method", "k", "seed", "ties")) if (!is.null(call[[name]])) call[[name]] <- NULL
  call$rows <- object[c("method", "every_row", "fitted_rows", "rows_drawn", "prob", "draw_weights")]
  if (evaluate) eval(call, parent.frame()) else call
}

# sandwich's estimating functions and bread of the fit's own rows (those of glm's and
# lm's fits for "full"), and its covariances of them. For a subsample they are the
# sandwich of the weighted score over the rows drawn, the method's own rule for
# OSMAC's weighted draws; vcovHAC orders them as the data's rows. sandwich's vcovCL,
# which no fit class can extend, evaluates a formula of clusters over the data's rows:
# for a subsample give the clusters of the rows drawn (cluster = d$origin[fit$rows_drawn]).
estfun.subsample_lm <- function(x, ...) sandwich::estfun(fit_view(x, "estfun"), ...)

bread.subsample_lm <- function(x, ...) sandwich::bread(fit_view(x, "bread"), ...)

vcovHC.subsample_lm <- function(x, ...) sandwich::vcovHC(fit_view(x, "vcovHC"), ...)

vcovHAC.subsample_lm <- function(x, ...) sandwich::vcovHAC(fit_view(x, "vcovHAC"), ...)

# coeftest's table with the fit's own quantile: z for a normal rule (every glm), t on
# the method's degrees of freedom otherwise.
coeftest.subsample_lm <- function(x, vcov. = NULL, df = NULL, ...) {
  lmtest::coeftest.default(x, vcov. = vcov., df = df %||% x$df, ...)
}

# anova: of one fit of every row, glm's sequential deviance table (lm's sums of
# squares) from refits of the terms in order; of several, their deviance (residual
# sum of squares) table. Tests: "Chisq" (or "LRT") and "Rao" for a family, "F" and
# "Chisq" for least squares. A subsample's deviance is of its own rows, and refits of
# other rows would not compare: its table is the Wald test of each term's coefficients
# (of one fit) or of the coefficients a larger fit adds (of several), on the fit's
# covariance. As anova.lm's, the table of one least-squares fit has its F tests alone.
anova.subsample_lm <- function(object, ..., test = NULL) {
  fits <- c(list(object), list(...))
  if (!all(vapply(fits, inherits, NA, "subsample_lm")))
    stop("anova compares fits of subsample_lm or subsample_glm; the others given are not", call. = FALSE)
  irls <- inherits(object, "subsample_glm")
  tests <- if (irls) c("Chisq", "LRT", "Rao") else c("F", "Chisq", "LRT")
  if (!is.null(test) && (!is.character(test) || length(test) != 1L || !test %in% tests))
    stop("test must be one of ", paste0('"', tests, '"', collapse = ", "), " for a fit of ",
         if (irls) "a family" else "least squares", call. = FALSE)
  if (identical(test, "LRT")) test <- "Chisq"
  every <- all(vapply(fits, function(f) f$every_row && f$fitted_rows == "rows", NA))
  if (length(unique(vapply(fits, function(f) as.double(f$n), 0))) > 1L)
    stop("the fits are of different data: ", paste(vapply(fits, function(f) f$n, 0), collapse = ", "), " rows",
         call. = FALSE)
  if (!every) {
    if (identical(test, "Rao")) stop("test = \"Rao\" needs fits of every row; a subsample's table is Wald's",
                                     call. = FALSE)
    return(if (length(fits) == 1L) wald_terms(object) else wald_fits(fits))
  }
  if (length(fits) == 1L) fits <- sequential_fits(object)
  deviance_table(fits, test, single = length(list(...)) == 0L)
}

# The fits of the terms of a fit of every row taken in order, as anova.glm makes them:
# the intercept alone (NULL: its deviance is the fit's null deviance), the first
# term, the first two and so on, the last the fit itself.
sequential_fits <- function(object) {
  labels <- attr(object$terms, "term.labels")
  m <- length(labels)
  env <- environment(formula(object))
  fits <- lapply(seq_len(m - 1L), function(j) {
    dropped <- paste(labels[(j + 1L):m], collapse = " - ")
    call <- stats::update(object, stats::as.formula(paste("~ . -", dropped)), evaluate = FALSE)
    suppressWarnings(eval(call, env))
  })
  c(list(NULL), fits, list(object))
}

# The deviance table of fits of the same rows (NULL first for the intercept alone of a
# sequential table, named by the terms added), with the test asked.
deviance_table <- function(fits, test, single) {
  last <- fits[[length(fits)]]
  irls <- inherits(last, "subsample_glm")
  null <- is.null(fits[[1L]])
  n <- nobs(last)
  df <- vapply(fits, function(f) if (is.null(f)) n - 1 else as.double(f$df.residual), 0)
  deviance <- vapply(fits, function(f) if (is.null(f)) (if (irls) last$null.deviance else last$tss) else
    f$deviance, 0)
  change <- c(NA, -as.integer(round(diff(df))))
  drop <- c(NA, -diff(deviance))
  response <- paste(deparse(formula(last)[[2L]]), collapse = " ")
  if (single) {
    labels <- c(if (irls) "NULL", attr(last$terms, "term.labels"))
    if (!irls) {
      # lm's table: each term's sum of squares, then the residuals'.
      scale <- deviance[length(deviance)] / df[length(df)]
      table <- data.frame(Df = c(change[-1L], df[length(df)]), `Sum Sq` = c(drop[-1L], deviance[length(deviance)]),
                          check.names = FALSE)
      table$`Mean Sq` <- table$`Sum Sq` / table$Df
      table$`F value` <- c(table$`Mean Sq`[-nrow(table)] / scale, NA)
      table$`Pr(>F)` <- c(pf(table$`F value`[-nrow(table)], table$Df[-nrow(table)], df[length(df)], lower.tail = FALSE),
                          NA)
      return(structure(table, row.names = c(labels, "Residuals"), class = c("anova", "data.frame"),
                       heading = c("Analysis of Variance Table\n", paste0("Response: ", response))))
    }
    table <- data.frame(Df = change, Deviance = drop, `Resid. Df` = df, `Resid. Dev` = deviance, check.names = FALSE)
    heading <- c("Analysis of Deviance Table\n",
                 paste0("Model: ", last$family$family, ", link: ", last$family$link, "\n\nResponse: ", response,
                        "\n\nTerms added sequentially (first to last)\n\n"))
  } else {
    labels <- as.character(seq_along(fits))
    models <- vapply(fits, function(f) paste(deparse(formula(f)), collapse = " "), "")
    heading <- c(if (irls) "Analysis of Deviance Table\n" else "Analysis of Variance Table\n",
                 paste0("Model ", seq_along(fits), ": ", models, collapse = "\n"))
    table <- if (irls) data.frame(`Resid. Df` = df, `Resid. Dev` = deviance, Df = change, Deviance = drop,
                                  check.names = FALSE)
             else data.frame(Res.Df = df, RSS = deviance, Df = change, `Sum of Sq` = drop, check.names = FALSE)
  }
  if (!irls) {
    # anova.lmlist's test, on the scale of the model of fewest residual degrees of freedom.
    big <- which.min(df)
    scale <- deviance[big] / df[big]
    if (identical(test, "Chisq")) {
      table$`Pr(>Chi)` <- pchisq(abs(drop) / scale, abs(change), lower.tail = FALSE)
    } else {
      table$F <- abs(drop) / abs(change) / scale
      table$`Pr(>F)` <- pf(table$F, abs(change), df[big], lower.tail = FALSE)
    }
  } else if (identical(test, "Chisq")) {
    table$`Pr(>Chi)` <- pchisq(abs(drop), abs(change), lower.tail = FALSE)
  } else if (identical(test, "Rao")) {
    rao <- c(NA, vapply(seq_along(fits)[-1L], function(j) rao_statistic(fits[[j - 1L]], fits[[j]]), 0))
    table$Rao <- rao
    table$`Pr(>Chi)` <- pchisq(rao, abs(change), lower.tail = FALSE)
  }
  structure(table, row.names = labels, class = c("anova", "data.frame"), heading = heading)
}

# Rao's score statistic of the larger fit's columns at the smaller fit's estimate (NULL:
# the intercept alone): the weighted working residuals' squared projection on the
# larger model matrix, as anova.glm's test = "Rao" takes it.
rao_statistic <- function(small, large) {
  big <- fit_view(large, "anova", with_qr = FALSE)
  if (is.null(small)) {
    if (!is.null(big$offset)) stop("test = \"Rao\" of the first term needs the fit of the offset alone, which is ",
                                   "not made; give the fits to compare", call. = FALSE)
    family <- big$family
    mu <- rep(sum(big$prior.weights * big$y) / sum(big$prior.weights), length(big$y))
    eta <- family$linkfun(mu)
    d <- family$mu.eta(eta)
    working <- big$prior.weights * d^2 / family$variance(mu)
    z <- (big$y - mu) / d
  } else {
    view <- fit_view(small, "anova", with_qr = FALSE)
    working <- view$weights
    z <- view$residuals
  }
  sw <- sqrt(working)
  sum(qr.fitted(qr(sw * big$x), sw * z)^2)
}

# The Wald test of each term's coefficients of a subsample fit, on its covariance.
wald_terms <- function(object) {
  labels <- attr(object$terms, "term.labels")
  if (is.null(labels)) labels <- names(object$coefficients)[-1L]
  assign <- object$assign %||% (seq_along(object$coefficients) - 1L)
  rows <- lapply(seq_along(labels), function(j) wald_of(object, names(object$coefficients)[assign == j]))
  table <- wald_frame(object, rows)
  structure(table, row.names = labels, class = c("anova", "data.frame"),
            heading = c(paste0("Wald tests of each term's coefficients = 0, on the fit's covariance (", object$method,
                               ": ", object$errors, ")\n"),
                        paste0("Response: ", paste(deparse(formula(object)[[2L]]), collapse = " "))))
}

# The Wald tests of the coefficients each fit adds to the one before it, on the
# covariance of the larger of the two.
wald_fits <- function(fits) {
  sizes <- vapply(fits, function(f) length(f$coefficients), 0L)
  rows <- c(list(NULL), lapply(seq_along(fits)[-1L], function(j) {
    pair <- fits[c(j - 1L, j)]
    small <- pair[[which.min(sizes[c(j - 1L, j)])]]
    large <- pair[[3L - which.min(sizes[c(j - 1L, j)])]]
    extra <- setdiff(names(large$coefficients), names(small$coefficients))
    if (sizes[j - 1L] == sizes[j] || !all(names(small$coefficients) %in% names(large$coefficients)))
      stop("the fits are not nested: the coefficients of one must all be among those of the other", call. = FALSE)
    wald_of(large, extra)
  }))
  large <- fits[[which.max(sizes)]]
  table <- cbind(data.frame(Coefficients = sizes), wald_frame(large, rows))
  models <- vapply(fits, function(f) paste(deparse(if (is.null(f$terms)) f$call else formula(f$terms)),
                                            collapse = " "), "")
  structure(table, row.names = as.character(seq_along(fits)), class = c("anova", "data.frame"),
            heading = c(paste0("Wald test of the coefficients each model adds to the one before, on the larger's ",
                               "covariance (", large$method, ": ", large$errors, ")\n"),
                        paste0("Model ", seq_along(fits), ": ", models, collapse = "\n")))
}

# The Wald statistic of the coefficients `names` of a fit being 0, and their count.
wald_of <- function(fit, names) {
  b <- fit$coefficients[names]
  v <- fit$vcov[names, names, drop = FALSE]
  if (anyNA(b) || anyNA(v))
    stop("the fit has no estimate or covariance of ", paste(names[is.na(b) | is.na(diag(v))], collapse = ", "),
         call. = FALSE)
  wald <- tryCatch(drop(t(b) %*% solve(v, b)),
                   error = function(e) stop("the covariance of ", paste(names, collapse = ", "), " is singular",
                                            call. = FALSE))
  c(df = length(names), wald = wald)
}

# The columns of Wald tests (a NULL row is empty): chi-squared under a normal rule,
# F on the fit's degrees of freedom otherwise.
wald_frame <- function(fit, rows) {
  df <- vapply(rows, function(r) if (is.null(r)) NA_real_ else r[["df"]], 0)
  wald <- vapply(rows, function(r) if (is.null(r)) NA_real_ else r[["wald"]], 0)
  table <- data.frame(Df = as.integer(df))
  if (is.infinite(fit$df)) {
    table$Chisq <- wald
    table$`Pr(>Chisq)` <- pchisq(wald, df, lower.tail = FALSE)
  } else {
    table$F <- wald / df
    table$`Pr(>F)` <- pf(wald / df, df, fit$df, lower.tail = FALSE)
  }
  table
}

# plot.lm's panels of the fit's own rows (which = 1:6 as plot.lm numbers them: residuals
# against fitted values, normal Q-Q, scale-location, Cook's distances, residuals against
# leverage, Cook's distances against leverage). Of more than `points` rows, a sample of
# that many is drawn, which the subtitle states; the panels past the first take the
# hat values of every row fitted, from the QR decomposition of their model matrix.
plot.subsample_lm <- function(x, which = c(1L, 2L, 3L, 5L), points = 1e5, ask = FALSE, ...) {
  if (!is.numeric(which) || length(which) < 1L || anyNA(which) || !all(which %in% 1:6))
    stop("which must be panel numbers from 1 to 6, as plot.lm takes them", call. = FALSE)
  points <- whole_number(points, "points")
  needs_hat <- any(which %in% 2:6)
  view <- fit_view(x, "plot", with_qr = needs_hat)
  r <- residuals(view)
  yh <- stats::predict(view)
  h <- if (needs_hat) stats::hatvalues(view)
  rs <- if (needs_hat) stats::rstandard(view)
  cook <- if (any(which %in% c(4L, 6L))) stats::cooks.distance(view)
  n <- length(r)
  shown <- if (n > points) sort(sample.int(n, points)) else seq_len(n)
  sub <- paste(deparse(x$call), collapse = " ")
  if (n > points) sub <- sprintf("%s\n(a sample of %d of the %d rows fitted)", sub, points, n)
  if (ask && length(which) > 1L) {
    old <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old))
  }
  given <- list(...)
  draw <- function(shown_args) do.call(plot, utils::modifyList(c(shown_args, list(sub = sub)), given))
  predicted <- if (inherits(x, "subsample_glm")) "Predicted values" else "Fitted values"
  for (panel in which) {
    switch(panel,
      { draw(list(x = yh[shown], y = r[shown], xlab = predicted, ylab = "Residuals", main = "Residuals vs Fitted"))
        abline(h = 0, lty = 3, col = "gray") },
      { q <- stats::qqnorm(rs[shown], plot.it = FALSE)
        draw(list(x = q$x, y = q$y, xlab = "Theoretical Quantiles", ylab = "Std. residuals", main = "Q-Q Residuals"))
        stats::qqline(rs[shown], lty = 3, col = "gray50") },
      draw(list(x = yh[shown], y = sqrt(abs(rs[shown])), xlab = predicted, ylab = expression(sqrt("|Std. residuals|")),
                main = "Scale-Location")),
      draw(list(x = shown, y = cook[shown], type = "h", xlab = "Obs. number", ylab = "Cook's distance",
                main = "Cook's distance")),
      { draw(list(x = h[shown], y = rs[shown], xlab = "Leverage", ylab = "Std. residuals",
                  main = "Residuals vs Leverage"))
        abline(h = 0, lty = 3, col = "gray") },
      draw(list(x = (h / (1 - h))[shown], y = cook[shown], xlab = "Leverage h / (1 - h)", ylab = "Cook's distance",
                main = "Cook's dist vs Leverage h / (1 - h)")))
  }
  invisible(x)
}
