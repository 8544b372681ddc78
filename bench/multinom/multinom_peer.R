# multinom_bench's peer: nnet::multinom on the benchmark's data, one data frame of the
# predictors x1..xp and the class y (a factor). It prints one line:
#   MEDIAN_SECONDS FASTEST_SECONDS COEFFICIENT...
# each time the elapsed time of one whole multinom() call (model frame, model matrix and
# the fit), after gc(); the coefficients class by class, as coef() holds them row by row.
# Usage: Rscript multinom_peer.R FILE ROWS PREDICTORS RUNS
# FILE holds ROWS x (PREDICTORS + 1) doubles column by column, native byte order: the
# predictors, then the class codes.
suppressMessages(library(nnet))
local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  source(file.path(dirname(normalizePath(file)), "..", "peer_columns.R"))
})
arguments <- commandArgs(trailingOnly = TRUE)
stopifnot(length(arguments) == 4L)
path <- arguments[[1]]
n <- as.integer(arguments[[2]])
p <- as.integer(arguments[[3]])
runs <- as.integer(arguments[[4]])

d <- peer_columns(path, n, p)
d$y <- factor(d$y)

seconds <- numeric(runs)
for (r in seq_len(runs)) {
  gc(FALSE)
  started <- proc.time()[["elapsed"]]
  fit <- multinom(y ~ ., data = d, trace = FALSE, maxit = 1000, reltol = 1e-12)
  seconds[r] <- proc.time()[["elapsed"]] - started
}
cat(sprintf("%.6f", median(seconds)), sprintf("%.6f", min(seconds)), sprintf("%.17g", as.vector(t(coef(fit)))), "\n")
