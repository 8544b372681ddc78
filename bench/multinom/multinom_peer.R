# multinom_bench's peer: nnet::multinom on the benchmark's data, one data frame of the
# predictors x1..xp and the class y (a factor). It prints one line:
#   MEDIAN_SECONDS FASTEST_SECONDS COEFFICIENT...
# each time the elapsed time of one whole multinom() call (model frame, model matrix and
# the fit), after gc(); the coefficients class by class, as coef() holds them row by row.
# Usage: Rscript multinom_peer.R FILE ROWS PREDICTORS RUNS
# FILE holds ROWS x (PREDICTORS + 1) doubles column by column, native byte order: the
# predictors, then the class codes.
suppressMessages(library(nnet))
arguments <- commandArgs(trailingOnly = TRUE)
stopifnot(length(arguments) == 4L)
path <- arguments[[1]]
n <- as.integer(arguments[[2]])
p <- as.integer(arguments[[3]])
runs <- as.integer(arguments[[4]])

connection <- file(path, "rb")
values <- readBin(connection, "double", n = n * (p + 1))
close(connection)
stopifnot(length(values) == n * (p + 1))
columns <- matrix(values, n, p + 1)
rm(values)
d <- data.frame(columns[, seq_len(p)])
names(d) <- paste0("x", seq_len(p))
d$y <- factor(columns[, p + 1])
rm(columns)

seconds <- numeric(runs)
for (r in seq_len(runs)) {
  gc(FALSE)
  started <- proc.time()[["elapsed"]]
  fit <- multinom(y ~ ., data = d, trace = FALSE, maxit = 1000, reltol = 1e-12)
  seconds[r] <- proc.time()[["elapsed"]] - started
}
cat(sprintf("%.6f", median(seconds)), sprintf("%.6f", min(seconds)), sprintf("%.17g", as.vector(t(coef(fit)))), "\n")
