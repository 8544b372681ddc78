# A small data set with a numeric predictor, a transformed one and a factor of three
# levels, whose responses depend on all of them and on an interaction.
fixture <- function(n = 400, seed = 1) {
  set.seed(seed)
  d <- data.frame(x1 = rnorm(n), x2 = rexp(n) + 0.5, g = factor(sample(c("a", "b", "c"), n, TRUE)))
  d$y <- 1 + 2 * d$x1 - log(d$x2) + c(0, 1, -1)[d$g] + 0.5 * d$x1 * (d$g == "b") + rnorm(n)
  d
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# Flights of a day's schedule: a distance, a departure hour, a carrier and the hours
# each route was watched; whether a flight was late (a 0/1 response) and the minutes
# late over the hours watched (a count whose rate the log of the hours offsets).
flights_like <- function(n = 20000, seed = 3) {
  set.seed(seed)
  d <- data.frame(distance = rlnorm(n, 6.5, 0.6), dep_hour = sample(5:23, n, TRUE),
                  carrier = factor(sample(c("AA", "DL", "UA"), n, TRUE)), hours = runif(n, 0.5, 3))
  d$late <- rbinom(n, 1, plogis(-1.2 + 4e-4 * d$distance + 0.06 * (d$dep_hour - 14) + c(0, 0.3, -0.2)[d$carrier]))
  d$minutes <- rpois(n, d$hours * exp(0.5 + 2e-4 * d$distance + 0.04 * (d$dep_hour - 14)))
  d$log_hours <- log(d$hours)
  d
}
