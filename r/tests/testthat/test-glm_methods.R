# glm's and lm's methods, sandwich's covariances and lmtest's table of a fit against
# those of glm (lm) itself: for "full", of every row; for a subsample, of the rows it
# drew with the method's weights scaled to a mean of 1.

tight <- glm.control(epsilon = 1e-14, maxit = 100)
has_peers <- requireNamespace("sandwich", quietly = TRUE) && requireNamespace("lmtest", quietly = TRUE)

# A fixture with a factor, each case a model and its fit by "full" and by glm or lm.
cases <- function() {
  d <- complete <- flights_like(n = 1500)
  d$distance[c(7, 300)] <- NA
  squares <- fixture()
  squares$block <- rep_len(1:8, nrow(squares))
  list(
    logistic = list(fit = subsample_glm(late ~ distance + dep_hour + carrier, binomial, d, "full", errors = "ordinary",
                                        control = tight, na.action = na.exclude),
                    reference = glm(late ~ distance + dep_hour + carrier, binomial, d, control = tight,
                                    na.action = na.exclude), data = d),
    poisson = list(fit = subsample_glm(minutes ~ distance + carrier + offset(log_hours), poisson, complete, "full",
                                       errors = "ordinary", control = tight),
                   reference = glm(minutes ~ distance + carrier + offset(log_hours), poisson, complete, control = tight),
                   data = complete),
    least_squares = list(fit = subsample_lm(y ~ x1 * g + log(x2), squares, "full", errors = "ordinary"),
                         reference = lm(y ~ x1 * g + log(x2), squares), data = squares))
}

# Each accessor of the fit and of the reference, a pair.
accessors <- list(
  hatvalues = function(f, d) hatvalues(f), cooks.distance = function(f, d) cooks.distance(f),
  rstandard = function(f, d) rstandard(f), rstudent = function(f, d) rstudent(f),
  influence = function(f, d) influence(f)[c("hat", "coefficients", "sigma")],
  dummy.coef = function(f, d) unclass(dummy.coef(f)),
  terms = function(f, d) predict(f, type = "terms"),
  new_terms = function(f, d) predict(f, d[c(2, 40, 90), ], type = "terms"),
  partial = function(f, d) residuals(f, type = "partial"),
  extractAIC = function(f, d) extractAIC(f), AIC = function(f, d) AIC(f), BIC = function(f, d) BIC(f),
  logLik = function(f, d) logLik(f), nobs = function(f, d) nobs(f), df.residual = function(f, d) df.residual(f),
  weights = function(f, d) weights(f), working = function(f, d) weights(f, type = "working"),
  case.names = function(f, d) case.names(f), cov.scaled = function(f, d) summary(f)$cov.scaled,
  cov.unscaled = function(f, d) summary(f)$cov.unscaled,
  dispersion = function(f, d) if (inherits(f, c("glm", "subsample_glm"))) summary(f)$dispersion else summary(f)$sigma)

test_that("full gives glm's and lm's influence, terms, likelihood, weights and summary", {
  for (name in names(cases())) {
    case <- cases()[[name]]
    for (accessor in names(accessors)) {
      if (name == "least_squares" && accessor == "working") next
      expect_equal(accessors[[accessor]](case$fit, case$data), accessors[[accessor]](case$reference, case$data),
                   tolerance = 1e-8,
                   label = paste(name, accessor))
    }
  }
})

test_that("sandwich's covariances and lmtest's table of full are glm's and lm's", {
  skip_if_not(has_peers, "sandwich and lmtest are not installed")
  for (name in names(cases())) {
    case <- cases()[[name]]
    # Clusters of a variable outside the model: those of a factor of the model sum scores of 0.
    cluster <- if (name == "least_squares") ~block else ~dep_hour
    covariances <- list(
      estfun = function(f) sandwich::estfun(f), bread = function(f) sandwich::bread(f),
      HC0 = function(f) sandwich::vcovHC(f, type = "HC0"), HC3 = function(f) sandwich::vcovHC(f, type = "HC3"),
      # sandwich gives HC1 by default to a fit of class "lm" alone: asked of both here.
      CL = function(f) sandwich::vcovCL(f, cluster = cluster, type = "HC1"), HAC = function(f) sandwich::vcovHAC(f),
      sandwich = function(f) sandwich::sandwich(f),
      coeftest = function(f) unclass(lmtest::coeftest(f, vcov. = sandwich::vcovCL, cluster = cluster, type = "HC1")))
    for (covariance in names(covariances))
      expect_equal(covariances[[covariance]](case$fit), covariances[[covariance]](case$reference), tolerance = 1e-8,
                   label = paste(name, covariance))
    shown <- capture.output(lmtest::coeftest(case$fit))
    expect_true(any(grepl(if (name == "least_squares") "t value" else "z value", shown, fixed = TRUE)), label = name)
  }
})

test_that("anova, drop1, add1 and step of full are glm's and lm's", {
  for (name in names(cases())) {
    case <- cases()[[name]]
    fit <- case$fit
    reference <- case$reference
    # update() evaluates the calls here: their data under each case's name.
    d <- complete <- squares <- case$data
    extra <- if (name == "least_squares") "log(x2)" else "carrier"
    smaller <- update(fit, paste(". ~ . -", extra))
    reference_smaller <- update(reference, paste(". ~ . -", extra))
    tests <- if (name == "least_squares") c("F", "Chisq") else c("Chisq", "LRT", "Rao")
    for (test in tests) {
      label <- paste(name, test)
      if (!(name == "poisson" && test == "Rao"))
        expect_equal(unclass(anova(fit, test = test)), unclass(anova(reference, test = test)), tolerance = 1e-8,
                     ignore_attr = "heading", label = label)
      expect_equal(unclass(anova(smaller, fit, test = test)), unclass(anova(reference_smaller, reference, test = test)),
                   tolerance = 1e-8, ignore_attr = "heading", label = label)
    }
    # drop1 of a fit with rows left out for missing values would refit more rows.
    if (anyNA(d)) next
    columns <- c("Df", "AIC")
    expect_equal(drop1(fit)[columns], drop1(reference)[columns], tolerance = 1e-8, ignore_attr = "heading",
                 label = name)
    expect_equal(add1(smaller, as.formula(paste("~ . +", extra)))[columns],
                 add1(reference_smaller, as.formula(paste("~ . +", extra)))[columns],
                 tolerance = 1e-8, ignore_attr = "heading", label = name)
    # The engine fits no model of the intercept alone: step stops at one term.
    lower <- if (name == "least_squares") ~x1 else ~distance
    expect_identical(formula(step(fit, list(lower = lower), trace = 0)),
                     formula(step(reference, list(lower = lower), trace = 0)), label = name)
  }
})

test_that("a subsample's methods are glm's of the rows it drew, with their weights", {
  d <- flights_like(n = 4000)
  for (method in c("uniform", "OSMAC_A")) {
    fit <- subsample_glm(minutes ~ distance + dep_hour + carrier, poisson, d, method, k = 600, seed = 7,
                         control = tight)
    own <- d[fit$rows_drawn, ]
    own$w <- fit$draw_weights / mean(fit$draw_weights)
    reference <- glm(minutes ~ distance + dep_hour + carrier, poisson, own, weights = w, control = tight)
    expect_equal(coef(fit), coef(reference), tolerance = 1e-7, label = method)
    for (accessor in setdiff(names(accessors), c("cov.scaled", "cov.unscaled", "new_terms", "case.names")))
      expect_equal(accessors[[accessor]](fit, d), accessors[[accessor]](reference, d), tolerance = 1e-6,
                   label = paste(method, accessor))
    expect_identical(nobs(fit), 600L)
    expect_identical(df.residual(fit), 600L - 5L)
    expect_identical(case.names(fit), rownames(own))
    if (has_peers) {
      expect_equal(sandwich::vcovCL(fit, cluster = own$carrier), sandwich::vcovCL(reference, cluster = ~carrier),
                   tolerance = 1e-6, label = method)
      expect_equal(sandwich::vcovHC(fit, type = "HC0"), sandwich::vcovHC(reference, type = "HC0"), tolerance = 1e-6,
                   label = method)
      # The estimate solves the weighted score of the rows drawn.
      expect_lt(max(abs(colSums(sandwich::estfun(fit)))), 1e-6)
    }
    # Its anova is the Wald test of each term's coefficients on its covariance.
    table <- anova(fit)
    b <- coef(fit)[c("carrierDL", "carrierUA")]
    expect_equal(table["carrier", "Chisq"], drop(b %*% solve(vcov(fit)[names(b), names(b)], b)), tolerance = 1e-10)
  }
})

test_that("a refit on the rows of a fit, and update of its formula, fit those rows", {
  d <- flights_like(n = 3000)
  fit <- subsample_glm(late ~ distance, binomial, d, "uniform", k = 500, seed = 3, model = FALSE)
  refit <- subsample_glm(late ~ distance + carrier, binomial, d, rows = fit)
  expect_identical(refit$rows_drawn, fit$rows_drawn)
  expect_equal(coef(refit), coef(glm(late ~ distance + carrier, binomial, d[fit$rows_drawn, ], control = tight)),
               tolerance = 1e-8)
  expect_identical(coef(update(fit, . ~ . + carrier)), coef(refit))
  expect_equal(coef(subsample_glm(late ~ distance, binomial, d, rows = fit$rows_drawn)), coef(fit), tolerance = 1e-12)
  expect_true(any(grepl("full: 500 rows given of 3000 rows", capture.output(print(refit)), fixed = TRUE)))
  expect_true(any(grepl("rows = `<500 rows>`", capture.output(print(update(fit, . ~ . + carrier))), fixed = TRUE)))
  # drop1 and step compare models of those rows.
  expect_identical(rownames(drop1(refit)), c("<none>", "distance", "carrier"))
  # Other arguments draw again.
  expect_false(identical(update(fit, seed = 4)$rows_drawn, fit$rows_drawn))
  # The rows a weighted method drew are refitted with its weights, as it fits them: the same
  # formula gives its own estimate and covariance, bit for bit.
  cases <- list(list(formula = late ~ distance + carrier, family = binomial(), data = d),
                list(formula = minutes ~ distance + dep_hour + offset(log_hours), family = poisson(), data = d),
                list(formula = y ~ x1 * g, family = NULL, data = fixture(n = 2000)))
  for (case in cases) {
    data <- case$data
    osmac <- if (is.null(case$family)) subsample_lm(case$formula, data, "OSMAC_A", k = 300, seed = 1)
             else subsample_glm(case$formula, data, case$family, "OSMAC_A", k = 300, seed = 1)
    refit <- if (is.null(case$family)) subsample_lm(case$formula, data, rows = osmac)
             else subsample_glm(case$formula, data, case$family, rows = osmac)
    label <- deparse(case$formula)
    expect_identical(coef(refit), coef(osmac), label = label)
    expect_identical(vcov(refit), vcov(osmac), label = label)
    expect_identical(refit$draw_weights, osmac$draw_weights, label = label)
    expect_equal(extractAIC(refit), extractAIC(osmac), tolerance = 1e-12, label = label)
    # drop1 refits the terms left out on the same weighted rows.
    expect_identical(drop1(osmac)$AIC[1], extractAIC(osmac)[2], label = label)
  }
})

test_that("a fit keeps no value a row of the data unless model = TRUE", {
  d <- flights_like(n = 5000)
  for (method in c("full", "uniform", "OSMAC_A")) {
    fit <- subsample_glm(late ~ distance + carrier, binomial, d, method, k = 400, seed = 1, model = FALSE)
    lengths <- vapply(unclass(fit), length, 0L)
    expect_true(all(lengths < 5000), label = paste(method, paste(names(lengths)[lengths >= 5000], collapse = " ")))
    expect_length(residuals(fit), if (method == "full") 5000 else 400)
    expect_length(fit$prob, if (method == "full") 0 else 400)
  }
})

test_that("glm's habits: its argument order, weights = NULL, method = \"all\", plot's panels", {
  d <- flights_like(n = 2000)
  reference <- subsample_glm(late ~ distance, d, binomial, "uniform", k = 300, seed = 2)
  for (fit in list(subsample_glm(late ~ distance, binomial, d, "uniform", k = 300, seed = 2),
                   subsample_glm(late ~ distance, "binomial", data = d, method = "uniform", k = 300, seed = 2),
                   subsample_glm(late ~ distance, d, binomial, "uniform", k = 300, seed = 2, weights = NULL)))
    expect_identical(coef(fit), coef(reference))
  expect_identical(coef(subsample_lm(y ~ x1, fixture(), "full", weights = NULL)), coef(subsample_lm(y ~ x1, fixture(),
                                                                                                    "full")))
  expect_error(subsample_lm(y ~ x1, binomial, fixture(), "full"), "subsample_lm fits least squares", fixed = TRUE)
  all <- subsample_glm(late ~ distance, binomial, d, "all", k = 300, seed = 2)
  expect_identical(names(all), c("full", "uniform", "OSMAC_A", "OSMAC_L", "LCC"))
  expect_identical(coef(all$uniform), coef(reference))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(reference, which = 1:6), reference)
  full <- subsample_glm(late ~ distance, binomial, d, "full")
  expect_identical(plot(full, which = 2, points = 100), full)
  expect_error(plot(reference, which = 7), "which must be panel numbers from 1 to 6", fixed = TRUE)
})
