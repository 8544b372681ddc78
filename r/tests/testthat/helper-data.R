# A small data set with a numeric predictor, a transformed one and a factor of three
# levels, whose responses depend on all of them and on an interaction.
fixture <- function(n = 400, seed = 1) {
  set.seed(seed)
  d <- data.frame(x1 = rnorm(n), x2 = rexp(n) + 0.5, g = factor(sample(c("a", "b", "c"), n, TRUE)))
  d$y <- 1 + 2 * d$x1 - log(d$x2) + c(0, 1, -1)[d$g] + 0.5 * d$x1 * (d$g == "b") + rnorm(n)
  d
}

`%||%` <- function(a, b) if (is.null(a)) b else a
