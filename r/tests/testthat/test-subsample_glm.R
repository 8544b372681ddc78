# subsample_glm against R's own glm: "full" with ordinary errors is glm's maximum
# likelihood fit, and its accessors answer as glm's do.

tight <- glm.control(epsilon = 1e-14, maxit = 100)
relative <- function(a, b) max(abs(a / b - 1))

models <- list(
  logistic = list(formula = late ~ distance + dep_hour + carrier, family = binomial()),
  poisson = list(formula = minutes ~ distance + dep_hour + carrier + offset(log(hours)), family = poisson()))

test_that("full equals glm to 1e-8 in estimates and standard errors, deviances and iterations alike", {
  d <- flights_like()
  for (name in names(models)) {
    m <- models[[name]]
    fit <- subsample_glm(m$formula, d, m$family, "full", errors = "ordinary", control = tight)
    reference <- glm(m$formula, m$family, d, control = tight)
    expect_lt(relative(coef(fit), coef(reference)), 1e-8, label = name)
    expect_lt(relative(sqrt(diag(vcov(fit))), sqrt(diag(vcov(reference)))), 1e-8, label = name)
    expect_equal(deviance(fit), deviance(reference), tolerance = 1e-12, label = name)
    expect_equal(fit$null.deviance, reference$null.deviance, tolerance = 1e-12, label = name)
    expect_identical(fit$iter, reference$iter, label = name)
    expect_identical(names(coef(fit)), names(coef(reference)), label = name)
    # The summary's table is glm's, z values and all.
    expect_equal(coef(summary(fit)), coef(summary(reference)), tolerance = 1e-8, label = name)
  }
})

test_that("full with ordinary errors answers glm's accessors as glm does, with na.exclude's rows", {
  d <- flights_like(n = 3000)
  d$distance[c(4, 50)] <- NA
  new <- data.frame(distance = c(300, 900, 2500), dep_hour = c(6, 14, 22), carrier = c("UA", "AA", "DL"),
                    hours = c(0.5, 1, 2.5))
  for (name in names(models)) {
    m <- models[[name]]
    fit <- subsample_glm(m$formula, d, m$family, "full", errors = "ordinary", control = tight, na.action = na.exclude)
    reference <- glm(m$formula, m$family, d, control = tight, na.action = na.exclude)
    pairs <- list(
      fitted = list(fitted(fit), fitted(reference)),
      deviance_residuals = list(residuals(fit), residuals(reference)),
      pearson = list(residuals(fit, "pearson"), residuals(reference, "pearson")),
      working = list(residuals(fit, "working"), residuals(reference, "working")),
      response = list(residuals(fit, "response"), residuals(reference, "response")),
      link = list(predict(fit), predict(reference)),
      own_response = list(predict(fit, type = "response"), predict(reference, type = "response")),
      new_link = list(predict(fit, new, se.fit = TRUE), predict(reference, new, se.fit = TRUE)),
      new_response = list(predict(fit, new, type = "response", se.fit = TRUE),
                          predict(reference, new, type = "response", se.fit = TRUE)),
      own_se = list(predict(fit, type = "response", se.fit = TRUE)$se.fit,
                    predict(reference, type = "response", se.fit = TRUE)$se.fit),
      logLik = list(logLik(fit), logLik(reference)), AIC = list(AIC(fit), AIC(reference)),
      BIC = list(BIC(fit), BIC(reference)),
      confint = list(confint(fit, level = 0.9), confint.default(reference, level = 0.9)),
      df.residual = list(df.residual(fit), df.residual(reference)),
      model.matrix = list(model.matrix(fit), model.matrix(reference)))
    for (pair in names(pairs))
      expect_equal(pairs[[pair]][[1]], pairs[[pair]][[2]], tolerance = 1e-8, label = paste(name, pair))
    expect_identical(nobs(fit), nobs(reference), label = name)
    expect_identical(family(fit)$family, family(reference)$family, label = name)
    expect_identical(family(fit)$link, family(reference)$link, label = name)
  }
})

test_that("an offset in the formula, as an argument, or both give the same bits", {
  d <- flights_like(n = 4000)
  for (method in c("full", "uniform")) {
    fits <- list(subsample_glm(minutes ~ distance + offset(log_hours), d, poisson, method, k = 600, seed = 2),
                 subsample_glm(minutes ~ distance, d, poisson, method, k = 600, seed = 2, offset = log_hours),
                 subsample_glm(minutes ~ distance + offset(log_hours / 2), d, poisson, method, k = 600, seed = 2,
                               offset = log_hours / 2))
    for (fit in fits[-1]) {
      expect_identical(coef(fit), coef(fits[[1]]), label = method)
      expect_identical(vcov(fit), vcov(fits[[1]]), label = method)
    }
    # New rows take the offset from newdata, whichever way it was given.
    new <- data.frame(distance = c(400, 1200), log_hours = log(c(1, 3)))
    expected <- coef(fits[[1]])[[1]] + coef(fits[[1]])[[2]] * new$distance + new$log_hours
    for (fit in fits) expect_equal(unname(predict(fit, new)), expected, tolerance = 1e-14, label = method)
  }
  # Without the offset the fit is another one.
  expect_false(identical(coef(subsample_glm(minutes ~ distance, d, poisson, "full")),
                         coef(subsample_glm(minutes ~ distance, d, poisson, "full", offset = log_hours))))
})

test_that("a family as glm takes it, and a factor or logical response, give the same bits", {
  d <- flights_like(n = 3000)
  d$late_factor <- factor(ifelse(d$late == 1, "late", "on time"), levels = c("on time", "late"))
  d$late_logical <- d$late == 1
  reference <- subsample_glm(late ~ distance + dep_hour, d, binomial(), "uniform", k = 500, seed = 4)
  same <- list(subsample_glm(late ~ distance + dep_hour, d, "binomial", "uniform", k = 500, seed = 4),
               subsample_glm(late ~ distance + dep_hour, d, binomial, "uniform", k = 500, seed = 4),
               subsample_glm(late ~ distance + dep_hour, d, binomial(link = "logit"), "uniform", k = 500, seed = 4),
               subsample_glm(late_factor ~ distance + dep_hour, d, method = "uniform", k = 500, seed = 4),
               subsample_glm(late_logical ~ distance + dep_hour, d, method = "uniform", k = 500, seed = 4))
  for (fit in same) {
    expect_identical(coef(fit), coef(reference))
    expect_identical(vcov(fit), vcov(reference))
  }
})

test_that("a subsample fit reports its k, rows, rule and the deviance of its rows and of all rows", {
  d <- flights_like(n = 5000)
  fit <- subsample_glm(late ~ distance + carrier, d, binomial, "uniform", k = 800, seed = 6)
  expect_identical(nobs(fit), 800L)
  expect_identical(fit$k, 800L)
  expect_identical(fit$n, 5000L)
  expect_true(is.na(fit$null.deviance))
  expect_identical(fit$df.residual, 800L - 4L)
  # The deviance of the rows fitted under the estimate.
  own <- d[fit$rows_drawn, ]
  mu <- fitted(fit)
  expect_equal(deviance(fit), -2 * sum(own$late * log(mu) + (1 - own$late) * log(1 - mu)), tolerance = 1e-12)
  expect_equal(deviance(fit), fit$glm$deviance, tolerance = 1e-12)
  printed <- capture.output(summary(fit))
  expect_true(any(grepl("uniform: k = 800, 800 of 5000 rows", printed, fixed = TRUE)))
  expect_true(any(grepl("On the 800 rows fitted:", printed, fixed = TRUE)))
  expect_true(any(grepl("z value", printed, fixed = TRUE)))
  expect_true(any(grepl("sandwich of the score", printed, fixed = TRUE)))
  full <- capture.output(summary(subsample_glm(late ~ distance + carrier, d, binomial, "full")))
  expect_true(any(grepl("^ +Null deviance: .* on 4999  degrees of freedom$", full)))
  expect_true(any(grepl("Number of Fisher Scoring iterations: [0-9]+ \\(stopped by .* < 1e-10, at most 50\\)", full)))
  # The method table's families name the methods that fit each family.
  table <- subsample_methods()
  expect_true(all(c("full", "uniform") %in% table$name[grepl("binomial", table$families)]))
  expect_identical(table$families[table$name == "IBOSS"], "gaussian")
})

test_that("a fit that does not converge warns as glm does and keeps its estimate; one of separated classes is refused", {
  d <- flights_like(n = 2000)
  expect_warning(fit <- subsample_glm(late ~ distance, d, binomial, "full", control = list(maxit = 1)),
                 "full: IRLS did not converge in 1 iterations")
  expect_true(all(is.finite(coef(fit))))
  expect_false(fit$converged)
  expect_true(any(grepl("did not converge", capture.output(summary(fit)), fixed = TRUE)))
  separated <- data.frame(x = c(1:10, 11:20), y = rep(0:1, each = 10))
  expect_warning(fit <- subsample_glm(y ~ x, separated, binomial, "full"),
                 "full: the 20 rows are completely separated by x \\(\\+Inf\\): no coefficient is identified")
  expect_true(all(is.na(coef(fit))))
})

test_that("a separated fit warns with a condition of its own class and reports the separating column as infinite", {
  set.seed(1)
  n <- 400
  d <- data.frame(x = rnorm(n), level = as.numeric(seq_len(n) %% 40 == 0))
  d$y <- rbinom(n, 1, plogis(d$x))
  d$y[d$level == 1] <- 0
  caught <- NULL
  fit <- withCallingHandlers(subsample_glm(y ~ x + level, d, binomial, "full"),
                             subsample_separation = function(w) {
                               caught <<- w
                               invokeRestart("muffleWarning")
                             })
  expect_s3_class(caught, "subsample_separation")
  expect_match(conditionMessage(caught), "separated: 10 of them by level (-Inf)", fixed = TRUE)
  expect_identical(caught$not_identified, c(FALSE, FALSE, TRUE))
  expect_identical(unname(coef(fit)["level"]), -Inf)
  expect_true(is.na(sqrt(diag(vcov(fit)))[["level"]]))
  # The others are the fit of the rows off the level, without it.
  rest <- stats::glm(y ~ x, binomial, d[d$level == 0, ])
  expect_equal(unname(coef(fit)[1:2]), unname(coef(rest)), tolerance = 1e-10)
})
