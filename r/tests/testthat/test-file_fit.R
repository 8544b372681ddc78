# subsample_fit(file = ): a file read in passes gives the bits of the command line's
# subsample_fit --csv on the same file and settings, from a file, its .gz and a
# directory of its parts. SUBSAMPLE_PROGRAMS names the folder of the programs (make
# test-r sets it); without it the comparisons are skipped.

fit_program_path <- function() {
  folder <- Sys.getenv("SUBSAMPLE_PROGRAMS")
  path <- file.path(folder, "subsample_fit")
  if (!nzchar(folder) || !file.exists(path)) skip("subsample_fit is not built")
  path
}

# The flights as a CSV with some distances missing, its .gz, and a directory of parts.
flights_files <- function() {
  d <- flights_like(6000)
  d$distance[seq(5, nrow(d), by = 97)] <- NA
  folder <- tempfile("flights")
  dir.create(file.path(folder, "parts"), recursive = TRUE)
  csv <- file.path(folder, "flights.csv")
  columns <- d[c("late", "minutes", "distance", "dep_hour", "log_hours")]
  write.csv(columns, csv, row.names = FALSE, na = "NA")
  gz <- gzfile(file.path(folder, "flights.csv.gz"), "w")
  write.csv(columns, gz, row.names = FALSE, na = "NA")
  close(gz)
  for (part in 0:2) {
    rows <- seq(part * 2000 + 1, (part + 1) * 2000)
    write.csv(columns[rows, ], file.path(folder, "parts", sprintf("part-%05d.csv", part)), row.names = FALSE,
              na = "NA")
  }
  c(file = csv, gz = file.path(folder, "flights.csv.gz"), parts = file.path(folder, "parts"))
}

# The fit of a file, or NULL for a method that does not stream.
file_fit_or_null <- function(...) {
  tryCatch(subsample_fit(...), error = function(e) {
    if (grepl("fits in memory only", conditionMessage(e))) NULL else stop(e)
  })
}

test_that("a fit of a file read in passes equals subsample_fit --csv's, from every source", {
  fit_program <- fit_program_path()
  files <- flights_files()
  cases <- list(list(family = "gaussian", response = "minutes", offset = NULL),
                list(family = "binomial", response = "late", offset = NULL),
                list(family = "poisson", response = "minutes", offset = "log_hours"))
  methods <- c("full", "uniform", "IBOSS", "OSMAC_A", "OSMAC_L", "LEV_SHRINK", "SLEV", "countsketch", "new")
  fitted <- 0L
  for (case in cases) for (method in methods) {
    args <- c("--data", files[["file"]], "--response", case$response, "--use", "distance,dep_hour",
              "--missing", "drop", "--methods", method, "--k", "400", "--seed", "5", "--family", case$family,
              if (!is.null(case$offset)) c("--offset", case$offset))
    csv <- tempfile(fileext = ".csv")
    printed <- suppressWarnings(system2(fit_program, c(args, "--csv", csv), stdout = TRUE, stderr = TRUE))
    if ((attr(printed, "status") %||% 0L) != 0L) next  # a method that does not fit the family
    expected <- read.csv(csv)
    for (source in names(files)) {
      fit <- suppressWarnings(file_fit_or_null(file = files[[source]], response = case$response,
                                               use = c("distance", "dep_hour"), missing = "drop", method = method,
                                               k = 400, seed = 5, family = case$family, offset = case$offset,
                                               threads = 2))
      if (is.null(fit)) break
      label <- paste(case$family, method, source)
      expect_identical(unname(coef(fit)), expected$estimate, label = label)
      expect_identical(unname(sqrt(diag(vcov(fit)))), expected$std_error, label = label)
      expect_identical(fit$df, as.double(expected$df[1]), label = label)
      expect_identical(as.double(fit$rows), as.double(expected$rows_used[1]), label = label)
      expect_identical(as.double(fit$n), as.double(expected$rows[1]), label = label)
      fitted <- fitted + 1L
    }
  }
  expect_gt(fitted, 0L)
})

test_that("a fit of a file is refused, in one line, for a method that does not stream and for bad arguments", {
  files <- flights_files()
  expect_error(subsample_fit(file = files[["file"]], response = "minutes", method = "SRHT", missing = "drop"),
               "^method: SRHT fits in memory only, .* the methods that stream are [a-zA-Z_, ]+$")
  expect_error(subsample_fit(matrix(1, 3, 1), 1:3, file = files[["file"]], method = "new"),
               "give the data once")
  expect_error(subsample_fit(file = files[["file"]], method = "new", missing = "drop", columns = 2),
               "subsample_fit has no argument columns")
  expect_error(subsample_fit(matrix(rnorm(20), 10), rnorm(10), "full", response = "y"),
               "subsample_fit has no argument response")
  expect_error(subsample_fit(file = files[["file"]], response = "minutes", use = c("distance", "dep_hour"),
                             method = "new", missing = "drop", k = 99999),
               "^k 99999 is more than the [0-9]+ rows of the data set$")
  expect_error(subsample_fit(file = file.path(tempdir(), "no-such-file.csv"), method = "new"), "cannot open")
})

test_that("a fit of a file prints its rows, the rows left out and its coefficients", {
  files <- flights_files()
  expect_message(fit <- subsample_fit(file = files[["gz"]], response = "minutes", use = c("distance", "dep_hour"),
                                      missing = "drop", method = "new", seed = 1),
                 "subsample_fit: 62 rows with a missing value left out (missing = \"drop\")", fixed = TRUE)
  expect_s3_class(fit, "subsample_file_fit")
  # New rows are predicted by the file's column names; the rows of the file are not held.
  new <- data.frame(dep_hour = c(6, 20), distance = c(300, 2000))
  expect_identical(predict(fit, new), unname(coef(fit)[1] + coef(fit)[2] * new$distance + coef(fit)[3] * new$dep_hour))
  expect_error(residuals(fit), "a fit of a file keeps none of its rows, so it has no residuals", fixed = TRUE)
  expect_error(predict(fit), "give newdata, rows with the columns distance, dep_hour", fixed = TRUE)
  expect_error(subsample_fit(file = files[["gz"]], response = "minutes", use = "distance", method = "full"),
               "with missing = \"drop\" such rows are left out", fixed = TRUE)
  expect_identical(fit$dropped, 62)
  expect_identical(nobs(fit), fit$rows)
  expect_identical(names(coef(fit)), c("(Intercept)", "distance", "dep_hour"))
  expect_output(print(summary(fit)), "62 rows with a missing value left out")
  parts <- sort(list.files(files[["parts"]], full.names = TRUE))
  listed <- subsample_fit(file = parts, response = "minutes", use = c("distance", "dep_hour"), missing = "drop",
                          method = "new", seed = 1)
  expect_identical(coef(listed), coef(fit))
  expect_identical(dim(confint(fit)), c(3L, 2L))
})

test_that("a file fit prints its rows in digits, also round numbers of them", {
  csv <- tempfile(fileext = ".csv")
  n <- 100000
  x <- seq_len(n) / n
  write.csv(data.frame(y = 1 + 2 * x + sin(seq_len(n)), x = x), csv, row.names = FALSE)
  fit <- suppressWarnings(subsample_fit(file = csv, response = "y", method = "full"))
  expect_output(print(fit), "full: all rows, 100000 of 100000 rows", fixed = TRUE)
  unlink(csv)
})
