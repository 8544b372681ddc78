#' The methods of the engine's table, one row each.
subsample_methods <- function() {
  table <- .method_table()
  structure(table, row.names = c(NA_integer_, -length(table$name)), class = "data.frame")
}
