# The package against the command-line programs of the same build: the same data,
# options and seed give the same bits. SUBSAMPLE_PROGRAMS names the folder of the
# programs (make test-r sets it); without it these tests are skipped.
program <- function(name) {
  folder <- Sys.getenv("SUBSAMPLE_PROGRAMS")
  path <- file.path(folder, name)
  if (!nzchar(folder) || !file.exists(path)) skip(paste(name, "is not built"))
  path
}

# The rows of `d` as the programs read them: the response, then the predictors,
# every number in round-trip precision.
write_rows <- function(y, x) {
  path <- tempfile(fileext = ".txt")
  writeLines(do.call(paste, lapply(as.data.frame(cbind(y, x)), sprintf, fmt = "%.17g")), path)
  path
}

run <- function(path, args) {
  out <- suppressWarnings(system2(path, args, stdout = TRUE, stderr = TRUE))
  status <- attr(out, "status") %||% 0L
  if (status != 0L) stop(paste(out, collapse = "\n"))
  out
}
`%||%` <- function(a, b) if (is.null(a)) b else a

study_x <- function() {
  set.seed(5)
  x <- cbind(a = rt(1500, 3), b = runif(1500), c = rnorm(1500))
  list(x = x, y = drop(x %*% c(1, -1, 2)) + rnorm(1500))
}
study_args <- c("--k", "40,160", "--reps", "12", "--seed", "7", "--methods", "full,uniform,IBOSS,SLEV,OSMAC_A,SRHT",
                "--threads", "3")

test_that("a seeded fit equals subsample_fit's on the same rows, bit for bit", {
  fit_program <- program("subsample_fit")
  d <- fixture(n = 3000)
  d$g <- NULL
  path <- write_rows(d$y, as.matrix(d[c("x1", "x2")]))
  for (case in list(c(method = "OSMAC_A", k = "300", errors = "robust"),
                    c(method = "uniform", k = "250", errors = "ordinary"),
                    c(method = "full", k = "250", errors = "robust"))) {
    fit <- subsample_lm(y ~ x1 + x2, d, case[["method"]], k = as.integer(case[["k"]]), seed = 11,
                        errors = case[["errors"]])
    csv <- tempfile(fileext = ".csv")
    run(fit_program, c("--data", path, "--methods", case[["method"]], "--k", case[["k"]], "--seed", "11",
                       "--errors", case[["errors"]], "--csv", csv))
    expected <- read.csv(csv)
    expect_identical(unname(coef(fit)), expected$estimate)
    expect_identical(unname(sqrt(diag(vcov(fit)))), expected$std_error)
    expect_identical(fit$df, as.double(expected$df[1]))
  }
})

test_that("a seeded study equals subsample_study's CSV on the same rows, times apart", {
  data <- study_x()
  path <- write_rows(data$y, data$x)
  csv <- tempfile(fileext = ".csv")
  run(program("subsample_study"), c("--data", path, study_args, "--csv", csv))
  s <- subsample_study(x = data$x, y = data$y, k = c(40, 160), reps = 12, seed = 7,
                       methods = c("full", "uniform", "IBOSS", "SLEV", "OSMAC_A", "SRHT"), threads = 3,
                       progress = FALSE)
  expected <- read.csv(csv)
  expect_identical(names(s), names(expected))
  columns <- setdiff(names(expected), "time_s")
  expect_identical(as.list(unclass(s)[columns]), as.list(expected[columns]))
})

test_that("the summary of a study shows the figures subsample_study prints for the same seed", {
  printed <- run(program("subsample_study"), c("--design", "lognormal", "--rows", "3000,6000", "--predictors", "4",
                                               "--k", "100", "--reps", "15", "--seed", "3",
                                               "--methods", "full,new,IBOSS_ADJUST,LEV_UNW,countsketch"))
  table <- read.table(text = printed[!startsWith(printed, "#")], header = TRUE, check.names = FALSE,
                      colClasses = "character")
  s <- summary(subsample_study(design = "lognormal", rows = c(3000, 6000), predictors = 4, k = 100, reps = 15,
                               seed = 3, methods = c("full", "new", "IBOSS_ADJUST", "LEV_UNW", "countsketch"),
                               progress = FALSE))
  expect_identical(names(s), names(table))
  shown <- function(format, v) ifelse(is.na(v), "-", sprintf(format, v))
  for (column in c("rows", "train", "k", "method")) expect_identical(as.character(s[[column]]), table[[column]])
  for (column in c("mse_x1000", "se_x1000", "intercept", "slopes"))
    expect_identical(shown("%g", s[[column]]), table[[column]])
  for (column in c("cover95", "se/sd")) expect_identical(shown("%.3f", s[[column]]), table[[column]])
})

test_that("a study of a file's chosen columns equals subsample_study's with the same options", {
  data <- study_x()
  path <- tempfile(fileext = ".csv")
  # A text column and a column not used; the response is not first; two missing values.
  frame <- data.frame(code = sample(c("ORD", "JFK"), 1500, TRUE), a = data$x[, "a"], unused = "-",
                      y = data$y, c = data$x[, "c"], b = data$x[, "b"])
  frame$a[7] <- NA
  text <- capture.output(write.csv(frame, row.names = FALSE, na = "?"))
  writeLines(sub("\"-\"", "", text), path)
  csv <- tempfile(fileext = ".csv")
  run(program("subsample_study"), c("--data", path, "--response", "y", "--use", "a,6,c", "--missing", "drop",
                                    "--na", "?", "--separator", "comma", "--header", "--k", "40", "--reps", "6",
                                    "--seed", "2", "--methods", "full,uniform,OSMAC_A", "--csv", csv))
  expect_message(s <- subsample_study(file = path, response = "y", use = c("a", "6", "c"), missing = "drop", na = "?",
                                      separator = "comma", header = TRUE, k = 40, reps = 6, seed = 2,
                                      methods = c("full", "uniform", "OSMAC_A"), progress = FALSE),
                 "1 row of .* with a missing value left out")
  expected <- read.csv(csv)
  columns <- setdiff(names(expected), "time_s")
  expect_identical(as.list(unclass(s)[columns]), as.list(expected[columns]))
})
