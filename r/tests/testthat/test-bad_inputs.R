# Every bad input is an R error that names its argument or column, and R lives on:
# the cases run in an R process of their own, so that a crash would fail this test
# instead of ending the test run.

bad_inputs <- list(
  list(code = 'summary(s[, setdiff(names(s), "se_3")])', message = "no column se_3"),
  list(code = 'summary(s[, !startsWith(names(s), "err_")])', message = "no columns err_0, err_1, err_2, err_3"),
  list(code = 'summary(s[, setdiff(names(s), "time_s")])', message = "no column time_s"),
  list(code = 'summary(s[, setdiff(names(s), "df")])', message = "no column df"),
  list(code = 'summary(s[, setdiff(names(s), c("se_0", "se_1", "se_2", "se_3"))])',
       message = "no columns se_0, se_1, se_2, se_3"),
  list(code = 'summary(within(s, df <- as.character(df)))', message = "column df of the study must be numeric"),
  list(code = 'summary(within(s, k <- k + 0.5))', message = "column k of the study must hold whole numbers"),
  list(code = 'summary(within(s, method <- 1))', message = "column method of the study must hold method names"),
  list(code = 'summary(s, level = 95)', message = "level must be one number between 0 and 1"),
  list(code = 'summary(s, level = "0.9")', message = "level must be one number between 0 and 1"),
  list(code = 'subsample_study(design = "normal", rows = 1000, reps = 2, level = 95)', message = "level must be one"),
  list(code = 'subsample_study(design = "normal", rows = 1000, reps = 2, level = "0.9")', message = "level must be one"),
  list(code = 'confint(fit, level = 95)', message = "level must be one number between 0 and 1"),
  list(code = 'predict(fit, d, interval = "confidence", level = "0.9")', message = "level must be one number"),
  list(code = 'subsample_lm(y ~ x1, d[0, ], "full")', message = "data has no rows to fit"),
  list(code = 'subsample_lm(y ~ x1, d, "full", subset = x1 > 100)', message = "data has no rows to fit"),
  list(code = 'subsample_study(y ~ x1, d[0, ], reps = 2)', message = "data has no rows to fit"),
  list(code = 'subsample_fit(matrix(0, 0, 2), numeric(), "full")', message = "x has no rows"),
  list(code = 'local({ setwd(tempdir()); subsample_study(reps = 2) })', message = "no data: give formula and data"),
  list(code = 'subsample_lm(y ~ x1, d)', message = "method is missing"),
  list(code = 'subsample_lm(y ~ x1, d, c("full", "uniform"))', message = "method must be one character string"),
  list(code = 'subsample_lm(y ~ x1, d, "uniform", k = "50")', message = "k must be one whole number"),
  list(code = 'subsample_lm(y ~ x1, d, "uniform", k = 50, seed = -1)', message = "seed must be one whole number"),
  list(code = 'subsample_lm(y ~ x1, d, "full", threads = 0)', message = "threads must be one whole number"),
  list(code = 'subsample_lm(g ~ x1, d, "full")', message = "the response must be numeric, not factor"),
  list(code = 'subsample_lm(y ~ x1, 5, "full")', message = "data must be a data frame"),
  list(code = 'subsample_lm("y ~ x1", d, "full")', message = "formula must be a model formula"),
  list(code = 'subsample_study(design = "normal", rows = 1000, reps = 2, methods = 3)', message = "methods must be names"),
  list(code = 'subsample_study(design = "normal", rows = 1000, reps = 2, progress = NA)', message = "progress must be"),
  list(code = 'subsample_study(design = "normal", rows = 1000, reps = 2, response = "y")',
       message = "response choose the columns of a file"),
  list(code = 'subsample_study(file = "f.csv", separator = ";")', message = "separator must be one of"),
  list(code = 'subsample_study(file = "f.csv", header = "yes")', message = "header must be TRUE or FALSE"),
  list(code = 'subsample_study(file = "f.csv", use = NA)', message = "use must be column names or numbers"),
  list(code = 'subsample_study(file = "f.csv", missing = "skip")', message = "'arg' should be one of"),
  list(code = 'subsample_study(rows = 1000, reps = 2)', message = "rows is the size of a generated data set"),
  list(code = 'summary(s[, setdiff(names(s), "rows_used")])', message = "no column rows_used"),
  list(code = 'summary(within(s, rows_used <- rows_used / 3))',
       message = "column rows_used of the study must hold whole numbers"),
  list(code = 'summary(rbind(s, within(s, { noise <- "each"; rep <- rep + 5L })))',
       message = "the noise modes once and each"),
  list(code = 'subsample_study(design = "normal", rows = 1000, reps = 2, noise = "none")',
       message = "only a data file has"),
  list(code = 'subsample_study(design = "normal", rows = 1000, reps = 2, noise = "fresh")',
       message = "'arg' should be one of"),
  list(code = 'subsample_study(design = "normal", rows = 1000, reps = 2, ties = "some")',
       message = "'arg' should be one of"),
  list(code = 'subsample_lm(y ~ x1, d, "IBOSS", ties = "some")', message = "'arg' should be one of"),
  list(code = 'subsample_study(file = "f.csv", decimal = ",")', message = "decimal must be \"dot\" or \"comma\""),
  list(code = 'subsample_study(design = "normal", rows = 1000, reps = 2, decimal = "comma")',
       message = "decimal choose the columns of a file"))

test_that("bad inputs stop with R errors that name them, and R stays alive", {
  script <- tempfile(fileext = ".R")
  results <- tempfile(fileext = ".rds")
  writeLines(c(
    "library(subsample)",
    "set.seed(1)",
    "d <- data.frame(x1 = rnorm(300), x2 = rexp(300), g = factor(sample(letters[1:3], 300, TRUE)))",
    "d$y <- 1 + d$x1 + rnorm(300)",
    "fit <- subsample_lm(y ~ x1, d, 'uniform', k = 100, seed = 1)",
    "s <- subsample_study(design = 'normal', rows = 2000, predictors = 3, k = c(50, 200), reps = 5, seed = 1,",
    "                     methods = c('full', 'uniform'), threads = 2, progress = FALSE)",
    "codes <- readRDS(commandArgs(TRUE)[1])",
    "seen <- vapply(codes, function(code) tryCatch({ eval(parse(text = code)); 'no error' },",
    "               error = function(e) paste('error:', conditionMessage(e))), '')",
    "saveRDS(seen, commandArgs(TRUE)[2])"), script)
  codes <- tempfile(fileext = ".rds")
  saveRDS(vapply(bad_inputs, `[[`, "", "code"), codes)
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c(script, codes, results), stdout = TRUE,
                                  stderr = TRUE, env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":"))))
  expect_null(attr(out, "status"), info = paste(out, collapse = "\n"))
  seen <- readRDS(results)
  for (i in seq_along(bad_inputs)) {
    expect_true(startsWith(seen[[i]], "error: "), label = bad_inputs[[i]]$code)
    expect_true(grepl(bad_inputs[[i]]$message, seen[[i]], fixed = TRUE),
                label = paste(bad_inputs[[i]]$code, "gave", seen[[i]]))
  }
})
