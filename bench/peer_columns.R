# What the benchmarks' R peers share: the data frame of a file of ROWS x (PREDICTORS + 1)
# doubles written column by column in native byte order, the predictors x1..xp, then the
# response y.
peer_columns <- function(path, n, p) {
  connection <- file(path, "rb")
  values <- readBin(connection, "double", n = n * (p + 1))
  close(connection)
  stopifnot(length(values) == n * (p + 1))
  columns <- matrix(values, n, p + 1)
  d <- data.frame(columns[, seq_len(p)])
  names(d) <- paste0("x", seq_len(p))
  d$y <- columns[, p + 1]
  d
}

