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

# A logistic fit of a day's flights with a 229-level factor: the fit object's size, R's
# time beyond the fit, and the peak memory of a process that makes the data and fits
# it, against the model matrix's size. Each peak is a fresh Rscript's (VmHWM).
flights <- function(n) {
  set.seed(2)
  d <- data.frame(distance = rlnorm(n, 6.5, 0.6), dep_hour = sample(5:23, n, TRUE),
                  origin = factor(sample(sprintf("A%03d", 1:229), n, TRUE)))
  d$late <- rbinom(n, 1, plogis(-1.2 + 4e-4 * d$distance + 0.06 * (d$dep_hour - 14)))
  d
}
n <- 1e6
d <- flights(n)
matrix_bytes <- 8 * n * (3 + 228)
cat(sprintf("\n%d flights, origin a factor of 229 levels (a model matrix of %.0f MB):\n", n, matrix_bytes / 2^20))
f <- late ~ distance + dep_hour + origin
for (k in c(5000L, 20000L)) {
  fit <- subsample_glm(f, binomial, d, "uniform", k = k, seed = 1, model = FALSE)
  cat(sprintf("uniform, k = %d, model = FALSE: object %.2f MB\n", k, as.numeric(object.size(fit)) / 2^20))
  timed(sprintf('subsample_glm(f, binomial, d, "uniform", k = %d)', k),
        subsample_glm(f, binomial, d, "uniform", k = k, seed = 1, model = FALSE))
}
timed('subsample_glm(f, binomial, d, "full")', subsample_glm(f, binomial, d, "full", model = FALSE))
rm(d, fit)
peak <- function(method, k) {
  code <- sprintf(paste0('library(subsample); source("%s"); d <- flights(%d); ',
                         'fit <- subsample_glm(late ~ distance + dep_hour + origin, binomial, d, "%s", k = %d, ',
                         'seed = 1, model = FALSE); status <- readLines("/proc/self/status"); ',
                         'cat(sub("[^0-9]*([0-9]+).*", "\\\\1", grep("^VmHWM", status, value = TRUE)))'),
                  normalizePath(flights_file), n, method, k)
  kb <- as.numeric(system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE))
  cat(sprintf("peak of making the data and fitting %s (k = %d): %.0f MB, %.2f x the model matrix\n", method, k,
              kb / 1024, kb * 1024 / matrix_bytes))
}
flights_file <- tempfile(fileext = ".R")
writeLines(deparse(call("<-", quote(flights), flights)), flights_file)
for (k in c(5000L, 20000L)) peak("uniform", k)
peak("full", 5000L)
