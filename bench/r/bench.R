# The R package against lm() on a million rows: the time of each call, the median
# and the fastest of five runs, on whatever else the machine is running.
#   make bench-r        (or R_LIBS=build/r-lib Rscript bench/r/bench.R)
library(subsample)

runs <- 5L
timed <- function(label, expression, fit_seconds = NULL) {
  expression <- substitute(expression)
  frame <- parent.frame()
  seconds <- fits <- numeric(runs)
  for (r in seq_len(runs)) {
    gc(FALSE)
    started <- proc.time()[["elapsed"]]
    value <- eval(expression, frame)
    seconds[r] <- proc.time()[["elapsed"]] - started
    fits[r] <- if (inherits(value, "subsample_lm")) value$seconds else NA
  }
  cat(sprintf("%-52s median %6.3f s  fastest %6.3f s%s\n", label, median(seconds), min(seconds),
              if (anyNA(fits)) "" else sprintf("  (the fit itself: median %.4f s)", median(fits))))
  invisible(median(seconds))
}

set.seed(1)
n <- 1e6
cat(sprintf("%d rows; R %s; %d cores\n\n", n, getRversion(), parallel::detectCores()))

x20 <- matrix(rnorm(n * 20), n, 20, dimnames = list(NULL, paste0("x", 1:20)))
y20 <- drop(x20 %*% rep(1, 20)) + rnorm(n)
d <- data.frame(y = y20, x20)
cat("20 normal predictors, a data frame:\n")
lm_seconds <- timed("lm(y ~ ., d)", lm(y ~ ., d))
timed(".lm.fit(cbind(1, X), y)", .lm.fit(cbind(1, x20), y20))
timed("model.matrix(y ~ ., model.frame(y ~ ., d))", model.matrix(y ~ ., model.frame(y ~ ., d)))
full_seconds <- timed('subsample_lm(y ~ ., d, method = "full")', subsample_lm(y ~ ., d, method = "full"))
timed('subsample_lm(..., "full", errors = "ordinary")', subsample_lm(y ~ ., d, method = "full", errors = "ordinary"))
timed('subsample_fit(X, y, "full")', subsample_fit(x20, y20, "full"))
cat(sprintf("subsample_lm(full) / lm: %.2f\n\n", full_seconds / lm_seconds))
rm(d, x20, y20)

x50 <- matrix(rnorm(n * 50), n, 50)
y50 <- drop(x50 %*% rep(1, 50)) + rnorm(n)
cat("50 normal predictors, a matrix:\n")
timed('subsample_fit(X, y, "OSMAC_A", k = 5000)', subsample_fit(x50, y50, "OSMAC_A", k = 5000))
timed('subsample_fit(X, y, "OSMAC_A", k = 5000, threads = 1)', subsample_fit(x50, y50, "OSMAC_A", k = 5000, threads = 1))
timed('subsample_fit(X, y, "uniform", k = 5000)', subsample_fit(x50, y50, "uniform", k = 5000))
