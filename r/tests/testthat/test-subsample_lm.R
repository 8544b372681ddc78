relative <- function(a, b) max(abs(a - b) / abs(b))

test_that("full fits with ordinary errors give lm's coefficients and standard errors", {
  d <- fixture()
  # The last formula's terms are columns of the model frame, read from there without a model matrix.
  for (f in list(y ~ x1 * g, y ~ log(x2) + g + I(x1^2), y ~ poly(x1, 2) + x2:g, y ~ x1 + log(x2) + I(x1^2))) {
    fit <- subsample_lm(f, d, "full", errors = "ordinary")
    reference <- lm(f, d)
    expect_equal(names(coef(fit)), names(coef(reference)))
    expect_lt(relative(coef(fit), coef(reference)), 1e-10)
    expect_lt(relative(sqrt(diag(vcov(fit))), sqrt(diag(vcov(reference)))), 1e-10)
    expect_equal(fit$df, reference$df.residual)
  }
})

test_that("predict is the model matrix of the new data times the coefficients", {
  d <- fixture()
  fit <- subsample_lm(y ~ log(x2) + x1 * g, d, "uniform", k = 100, seed = 2)
  # New rows with only two of the factor's levels: the fit's levels still set the columns.
  new <- fixture(n = 7, seed = 3)
  new$g <- factor(c("c", "a", "c", "a", "c", "c", "a"))
  x <- model.matrix(~ log(x2) + x1 * g, transform(new, g = factor(g, levels = c("a", "b", "c"))))
  expect_identical(predict(fit, new), drop(x %*% coef(fit)))
})

test_that("confint is the estimate plus and minus the quantile of the fit's rule times the standard error", {
  d <- fixture()
  for (case in list(list(method = "full", quantile = function(p, df) qt(p, df)),
                    list(method = "OSMAC_A", quantile = function(p, df) qnorm(p)))) {
    fit <- subsample_lm(y ~ x1 + g, d, case$method, k = 200, seed = 4)
    se <- sqrt(diag(vcov(fit)))
    q <- case$quantile(c(0.05, 0.95), fit$df)
    expect_identical(confint(fit, level = 0.9), cbind(`5 %` = coef(fit) + q[1] * se, `95 %` = coef(fit) + q[2] * se))
  }
})

test_that("settings and data the engine cannot fit are refused with the command line's words", {
  d <- fixture(n = 8)
  d$x1[3] <- NA
  cases <- list(
    list(call = quote(subsample_lm(y ~ x1, fixture(), "bogus")), message = "'bogus' is no method"),
    list(call = quote(subsample_lm(y ~ x1, fixture(n = 8), "uniform", k = 9)),
         message = "k 9 is more than the 8 rows"),
    list(call = quote(subsample_lm(y ~ x1, d, "full", na.action = na.fail)), message = "missing values"),
    list(call = quote(subsample_lm(y ~ x1 - 1, fixture(), "full")), message = "no intercept"),
    list(call = quote(subsample_study(design = "normal", rows = 100, k = 60, reps = 2, seed = 1)),
         message = "k 60 is more than the 50 rows of a training set"))
  for (case in cases) expect_error(eval(case$call), case$message, fixed = TRUE)
})
