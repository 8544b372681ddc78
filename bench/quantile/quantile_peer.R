# quantile_bench's peer: quantreg's rq(method = "pfn") on the benchmark's data, one
# data frame of the predictors x1..xp and the response y. It prints one line:
#   pfn MEDIAN_SECONDS FASTEST_SECONDS COEFFICIENT...
# each time the elapsed time of one whole rq() call (model frame, model matrix and the
# fit), after gc().
# Usage: Rscript quantile_peer.R FILE ROWS PREDICTORS RUNS TAU
# FILE holds ROWS x (PREDICTORS + 1) doubles column by column, native byte order: the
# predictors, then the response.
suppressMessages(library(quantreg))
local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  source(file.path(dirname(normalizePath(file)), "..", "peer_columns.R"))
})
arguments <- commandArgs(trailingOnly = TRUE)
stopifnot(length(arguments) == 5L)
path <- arguments[[1]]
n <- as.integer(arguments[[2]])
p <- as.integer(arguments[[3]])
runs <- as.integer(arguments[[4]])
tau <- as.numeric(arguments[[5]])

d <- peer_columns(path, n, p)

seconds <- numeric(runs)
for (r in seq_len(runs)) {
  gc(FALSE)
  started <- proc.time()[["elapsed"]]
  fit <- rq(y ~ ., tau = tau, data = d, method = "pfn")
  seconds[r] <- proc.time()[["elapsed"]] - started
}
cat("pfn", sprintf("%.6f", median(seconds)), sprintf("%.6f", min(seconds)),
    sprintf("%.17g", unname(coef(fit))), "\n")
