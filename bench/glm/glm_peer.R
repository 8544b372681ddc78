# glm_bench's peer: R's glm on the benchmark's data, one data frame of the predictors
# x1..xp and the response y, under the same stopping rule as the engine's fit. For each
# family it prints one line:
#   FAMILY MEDIAN_SECONDS FASTEST_SECONDS ITERATIONS COEFFICIENT...
# each time the elapsed time of one whole glm() call (model frame, model matrix and the
# fit), after gc().
# Usage: Rscript glm_peer.R FILE ROWS PREDICTORS RUNS EPSILON MAXIT
# FILE holds ROWS x (PREDICTORS + 2) doubles column by column, native byte order: the
# predictors, then the binomial response, then the Poisson response.
arguments <- commandArgs(trailingOnly = TRUE)
stopifnot(length(arguments) == 6L)
path <- arguments[[1]]
n <- as.integer(arguments[[2]])
p <- as.integer(arguments[[3]])
runs <- as.integer(arguments[[4]])
control <- glm.control(epsilon = as.numeric(arguments[[5]]), maxit = as.integer(arguments[[6]]))

connection <- file(path, "rb")
values <- readBin(connection, "double", n = n * (p + 2))
close(connection)
stopifnot(length(values) == n * (p + 2))
columns <- matrix(values, n, p + 2)
rm(values)
d <- data.frame(columns[, seq_len(p)])
names(d) <- paste0("x", seq_len(p))
responses <- list(binomial = columns[, p + 1], poisson = columns[, p + 2])
rm(columns)

families <- list(binomial = binomial(), poisson = poisson())
for (name in names(families)) {
  d$y <- responses[[name]]
  seconds <- numeric(runs)
  for (r in seq_len(runs)) {
    gc(FALSE)
    started <- proc.time()[["elapsed"]]
    fit <- glm(y ~ ., family = families[[name]], data = d, control = control)
    seconds[r] <- proc.time()[["elapsed"]] - started
  }
  cat(name, sprintf("%.6f", median(seconds)), sprintf("%.6f", min(seconds)), fit$iter,
      sprintf("%.17g", unname(coef(fit))), "\n")
  rm(fit)
}
