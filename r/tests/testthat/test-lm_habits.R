# The habits of lm on a subsample fit: with "full" and ordinary errors every one gives
# lm's own value; for the other methods each is that of the rows fitted, as lm gives it
# for those rows with the method's weights.

test_that("full with ordinary errors answers every accessor of lm as lm does", {
  d <- fixture()
  d$y[c(5, 40)] <- NA
  for (f in list(y ~ x1 * g, y ~ x1 + log(x2))) for (action in list(na.omit, na.exclude)) {
    fit <- subsample_lm(f, d, "full", errors = "ordinary", na.action = action)
    reference <- lm(f, d, na.action = action)
    new <- data.frame(x1 = c(-1, 0, 2), x2 = c(1, 2, 3), g = c("a", "c", "b"))
    pairs <- list(
      residuals = list(residuals(fit), residuals(reference)),
      fitted = list(fitted(fit), fitted(reference)),
      deviance = list(deviance(fit), deviance(reference)),
      sigma = list(sigma(fit), sigma(reference)),
      df.residual = list(df.residual(fit), df.residual(reference)),
      logLik = list(logLik(fit), logLik(reference)),
      AIC = list(AIC(fit), AIC(reference)), BIC = list(BIC(fit), BIC(reference)),
      model.matrix = list(model.matrix(fit), model.matrix(reference)),
      r.squared = list(summary(fit)$r.squared, summary(reference)$r.squared),
      adj.r.squared = list(summary(fit)$adj.r.squared, summary(reference)$adj.r.squared),
      summary.sigma = list(summary(fit)$sigma, summary(reference)$sigma),
      vcov.summary = list(vcov(summary(fit)), vcov(summary(reference))),
      variable.names = list(variable.names(fit), variable.names(reference)),
      confidence = list(predict(fit, new, interval = "confidence", level = 0.9),
                        predict(reference, new, interval = "confidence", level = 0.9)),
      prediction = list(predict(fit, new, interval = "prediction"), predict(reference, new, interval = "prediction")),
      se.fit = list(predict(fit, new, se.fit = TRUE), predict(reference, new, se.fit = TRUE)),
      fitted.se = list(unname(predict(fit, se.fit = TRUE)$se.fit), predict(reference, se.fit = TRUE)$se.fit))
    for (name in names(pairs)) expect_equal(pairs[[name]][[1]], pairs[[name]][[2]], tolerance = 1e-10, label = name)
    expect_identical(nobs(fit), nobs(reference))
    expect_identical(weights(fit), weights(reference))
  }
})

test_that("anova of nested full fits is lm's table, and of subsample fits the Wald test", {
  d <- fixture()
  small <- subsample_lm(y ~ x1, d, "full", errors = "ordinary")
  large <- subsample_lm(y ~ x1 * g + log(x2), d, "full", errors = "ordinary")
  references <- list(lm(y ~ x1, d), lm(y ~ x1 * g + log(x2), d))
  for (test in c("F", "Chisq")) for (order in list(1:2, 2:1))
    expect_equal(unclass(anova(list(small, large)[[order[1]]], list(small, large)[[order[2]]], test = test)),
                 unclass(anova(references[[order[1]]], references[[order[2]]], test = test)), tolerance = 1e-10,
                 ignore_attr = "heading", label = paste(test, order[1]))
  # A normal-quantile rule gives the chi-squared form.
  osmac <- anova(subsample_lm(y ~ x1, d, "OSMAC_A", k = 200, seed = 1), subsample_lm(y ~ x1 + g, d, "OSMAC_A", k = 200,
                                                                                 seed = 1))
  expect_true(all(c("Chisq", "Pr(>Chisq)") %in% names(osmac)))
})

test_that("a subsample fit reports the k asked, the rows fitted and the data's rows", {
  d <- fixture(n = 3000)
  d$day <- rep_len(1:7, 3000)
  # The rows of new are its 2p group means; IBOSS takes 2 r p <= k rows, r = k / 2p,
  # and under ties = "all" the 75 rows at each end of x1 and then every row of the
  # weekday column's ends, 1 and 7, which tie at its cuts.
  ends <- order(d$x1)[c(1:75, 2926:3000)]
  tied <- sum(seq_len(3000) %in% ends | d$day %in% c(1L, 7L))
  cases <- list(list(method = "full", k = 77, fit_k = NA_integer_, rows = 3000L, heading = "all rows, 3000 of"),
                list(method = "new", k = NULL, fit_k = NA_integer_, rows = 4L, heading = "all rows, 4 group means of"),
                list(method = "uniform", k = 200, fit_k = 200L, rows = 200L, heading = "k = 200, 200 of"),
                list(method = "IBOSS", k = 300, fit_k = 300L, rows = 300L, heading = "k = 300, 300 of"),
                list(method = "IBOSS", k = 301, fit_k = 301L, rows = 300L, heading = "k = 301, 300 of"),
                list(method = "IBOSS", k = 300, ties = "all", formula = y ~ x1 + day, fit_k = 300L, rows = tied,
                     heading = sprintf("k = 300, %d of", tied)),
                list(method = "countsketch", k = 250, fit_k = 250L, rows = 250L, heading = "k = 250, 250 sketch rows of"),
                list(method = "OSMAC_A", k = NULL, fit_k = 1000L, rows = 1000L, heading = "k = 1000, 1000 draws of"))
  for (case in cases) {
    label <- paste(case$method, case$ties)
    fit_it <- function() subsample_lm(case$formula %||% (y ~ x1 + log(x2)), d, case$method, k = case$k, seed = 3,
                                      ties = case$ties %||% "exact")
    more <- identical(case$ties, "all")
    warned <- ""
    if (more) {
      fit <- withCallingHandlers(fit_it(), warning = function(w) {
        warned <<- conditionMessage(w)
        invokeRestart("muffleWarning")
      })
      expect_true(startsWith(warned, sprintf("IBOSS fitted %d rows, more than k = 300: values tie at its cuts", tied)))
      expect_match(warned, "ties = \"exact\" takes exactly", fixed = TRUE)
    } else {
      expect_no_warning(fit <- fit_it())
    }
    expect_identical(fit$k, case$fit_k, label = label)
    expect_identical(fit$rows, case$rows, label = label)
    expect_identical(nobs(fit), case$rows, label = label)
    expect_identical(fit$n, 3000L, label = label)
    shown <- capture.output(print(fit))
    expect_true(any(startsWith(shown, paste0(case$method, ": ", case$heading, " 3000 rows"))), label = label)
    # The printed fit and its summary repeat the warning, with how to get k.
    for (printed in list(shown, capture.output(print(summary(fit))))) {
      text <- gsub("\\s+", " ", paste(printed, collapse = " "))
      expect_identical(grepl(if (more) warned else "more than k", text, fixed = TRUE), more, label = label)
    }
  }
})

test_that("aliased coefficients are NA in coef, vcov, summary and confint, and the rest are lm's", {
  d <- fixture(n = 600)
  d$km <- 1.609 * d$x1
  d$constant <- 0.1
  d$rare <- factor(ifelse(seq_len(600) %in% c(100, 400), "rare", as.character(d$g)))
  cases <- list(list(formula = y ~ x1 + km + x2, method = "full", aliased = "km"),
                list(formula = y ~ x1 + constant + x2, method = "full", aliased = "constant"),
                list(formula = y ~ km + x1 + constant + g, method = "full", aliased = c("x1", "constant")),
                # A subsample of 60 rows that misses the rare level has no estimate of it.
                list(formula = y ~ x1 + rare, method = "uniform", k = 60, aliased = "rarerare"))
  for (case in cases) {
    label <- deparse(case$formula)
    expect_warning(fit <- subsample_lm(case$formula, d, case$method, k = case$k, seed = 2, errors = "ordinary"),
                   paste0("^", case$method, ": ", paste(case$aliased, collapse = ", "), " (is|are) aliased"))
    flagged <- names(fit$aliased)[fit$aliased]
    expect_identical(flagged, case$aliased, label = label)
    expect_true(all(is.na(coef(fit)[flagged])), label = label)
    expect_true(all(is.na(vcov(fit)[flagged, ])) && all(is.na(vcov(fit)[, flagged])), label = label)
    expect_true(all(is.na(confint(fit)[flagged, ])), label = label)
    expect_false(anyNA(coef(fit)[!fit$aliased]), label = label)
    expect_identical(rownames(coef(summary(fit))), names(coef(fit))[!fit$aliased], label = label)
    printed <- capture.output(print(summary(fit)))
    expect_true(any(grepl(sprintf("Coefficients: (%d not defined because of singularities)", length(flagged)),
                          printed, fixed = TRUE)), label = label)
    for (name in flagged) expect_true(any(grepl(paste0("^", name, " +NA +NA +NA +NA"), printed)), label = label)
    expect_identical(df.residual(fit), nobs(fit) - sum(!fit$aliased), label = label)
    new <- d[1:5, ]
    if (case$method == "full") {
      reference <- lm(case$formula, d)
      expect_identical(is.na(coef(fit)), is.na(coef(reference)), label = label)
      expect_equal(coef(fit), coef(reference), tolerance = 1e-10, label = label)
      expect_equal(vcov(fit), vcov(reference), tolerance = 1e-10, label = label)
      expect_equal(confint(fit), confint(reference), tolerance = 1e-10, label = label)
      expect_equal(residuals(fit), residuals(reference), tolerance = 1e-10, label = label)
      expect_equal(df.residual(fit), df.residual(reference), label = label)
      expect_equal(logLik(fit), logLik(reference), tolerance = 1e-10, label = label)
      # predict leaves the aliased columns out, and warns of new rows as lm does.
      for (interval in c("none", "confidence", "prediction")) {
        expect_warning(p <- predict(fit, new, interval = interval), "prediction from a rank-deficient fit",
                       fixed = TRUE)
        expect_equal(p, suppressWarnings(predict(reference, new, interval = interval)), tolerance = 1e-10,
                     label = paste(label, interval))
      }
      expect_equal(unname(predict(fit, se.fit = TRUE)$se.fit), predict(reference, se.fit = TRUE)$se.fit,
                   tolerance = 1e-10, label = label)
    } else {
      expect_false(anyNA(suppressWarnings(predict(fit, new, interval = "confidence"))), label = label)
      expect_false(anyNA(fitted(fit)), label = label)
    }
  }
})

test_that("residuals, deviance, sigma, R squared and likelihood of a subsample fit are lm's of its rows fitted", {
  d <- fixture(n = 2000)
  for (method in c("uniform", "OSMAC_A")) {
    fit <- subsample_lm(y ~ x1 * g, d, method, k = 300, seed = 5)
    # lm of the rows drawn, a row drawn twice fitted twice, with the method's weights scaled to a mean of 1.
    own <- d[fit$rows_drawn, ]
    own$w <- fit$draw_weights / mean(fit$draw_weights)
    reference <- lm(y ~ x1 * g, own, weights = w)
    expect_equal(coef(fit), coef(reference), tolerance = 1e-10, label = method)
    pairs <- list(residuals = list(residuals(fit), residuals(reference)), fitted = list(fitted(fit), fitted(reference)),
                  deviance = list(deviance(fit), deviance(reference)), sigma = list(sigma(fit), sigma(reference)),
                  r.squared = list(summary(fit)$r.squared, summary(reference)$r.squared),
                  logLik = list(logLik(fit), logLik(reference)), AIC = list(AIC(fit), AIC(reference)),
                  BIC = list(BIC(fit), BIC(reference)), extractAIC = list(extractAIC(fit), extractAIC(reference)),
                  hatvalues = list(hatvalues(fit), hatvalues(reference)),
                  cooks.distance = list(cooks.distance(fit), cooks.distance(reference)))
    if (method == "uniform") pairs$weights <- list(weights(fit), NULL)
    for (name in names(pairs))
      expect_equal(pairs[[name]][[1]], pairs[[name]][[2]], tolerance = 1e-10, label = paste(method, name))
    expect_identical(c(nobs(fit), df.residual(fit)), c(300L, 294L), label = method)
    # The intervals use the fit's covariance and the quantile of its rule.
    new <- d[1:4, ]
    xn <- model.matrix(y ~ x1 * g, new)
    se <- sqrt(diag(xn %*% vcov(fit) %*% t(xn)))
    q <- if (is.infinite(fit$df)) qnorm(0.975) else qt(0.975, fit$df)
    p <- predict(fit, new, interval = "confidence")
    expect_equal(unname(p[, "upr"] - p[, "fit"]), unname(q * se), tolerance = 1e-12)
    p <- predict(fit, new, interval = "prediction")
    expect_equal(unname(p[, "upr"] - p[, "fit"]), unname(q * sqrt(se^2 + sigma(fit)^2)), tolerance = 1e-12)
    expect_equal(unname(predict(fit, new, se.fit = TRUE)$se.fit), unname(se), tolerance = 1e-12)
  }
})

test_that("what a subsample fit does not offer is refused in R's words", {
  d <- fixture()
  d$distance <- runif(nrow(d))
  fit <- subsample_lm(y ~ x1, d, "uniform", k = 100, seed = 1)
  cases <- list(
    list(call = quote(subsample_lm(y ~ x1, d, "full", weights = distance)), message = "subsample_lm does not take weights"),
    list(call = quote(subsample_lm(y ~ x1, d, "full", offset = x2)), message = "subsample_lm has no argument offset"),
    list(call = quote(residuals(subsample_lm(y ~ x1, d, "new"))),
         message = "residuals: new fits 2 group means, not rows of the data"),
    list(call = quote(anova(fit, subsample_lm(y ~ x2, d, "uniform", k = 100, seed = 1))), message = "not nested"),
    list(call = quote(anova(fit, test = "Rao")), message = "test must be one of \"F\", \"Chisq\", \"LRT\""),
    list(call = quote(subsample_lm(y ~ x1 + g, d, "OSMAC_A", rows = fit)), message = "rows refits the rows given"),
    list(call = quote(subsample_lm(y ~ x1 + g, d, rows = c(1, 500))), message = "rows must be a fit's rows"),
    list(call = quote(logLik(fit, REML = TRUE)), message = "no REML"))
  for (case in cases) expect_error(eval(case$call), case$message, fixed = TRUE)
})

test_that("a printed fit shows its time only when asked, and plot draws residuals against fitted values", {
  d <- fixture()
  fit <- subsample_lm(y ~ x1 + g, d, "OSMAC_A", k = 200, seed = 1)
  expect_false(any(grepl(" s$", capture.output(print(fit)))))
  expect_false(any(grepl(" s$", capture.output(print(summary(fit))))))
  expect_true(any(grepl("OSMAC_A: k = 200, 200 draws of 400 rows, .* s$", capture.output(print(fit, seconds = TRUE)))))
  expect_true(any(grepl("On the 200 rows fitted (weighted", capture.output(print(summary(fit))), fixed = TRUE)))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(fit, main = "mine", col = "grey"), fit)
})

test_that("a matrix fit answers the accessors from its own x", {
  d <- fixture()
  x <- cbind(a = d$x1, b = log(d$x2))
  fit <- subsample_fit(x, d$y, "full", errors = "ordinary")
  reference <- lm(d$y ~ x)
  expect_equal(unname(residuals(fit)), unname(residuals(reference)), tolerance = 1e-10)
  expect_equal(unname(model.matrix(fit)), unname(model.matrix(reference)), ignore_attr = TRUE)
  expect_equal(unname(predict(fit, se.fit = TRUE)$se.fit), unname(predict(reference, se.fit = TRUE)$se.fit),
               tolerance = 1e-10)
  expect_equal(update(fit, method = "uniform", k = 50, seed = 1)$k, 50L)
})
