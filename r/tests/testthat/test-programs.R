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

# A study's CSV as R reads it, with its columns of numbers that may all be whole read
# as numbers, as the package gives them (NA for a seed from the clock).
read_study_csv <- function(path) read.csv(path, colClasses = c(df = "numeric", noise_sd = "numeric", seed = "numeric", fit_seed = "numeric"))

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

test_that("rows_drawn and prob are the rows subsample_fit --save-rows writes", {
  fit_program <- program("subsample_fit")
  d <- fixture(n = 3000)
  d$g <- NULL
  path <- write_rows(d$y, as.matrix(d[c("x1", "x2")]))
  for (method in c("uniform", "OSMAC_A", "full")) {
    fit <- subsample_lm(y ~ x1 + x2, d, method, k = 300, seed = 11)
    saved <- tempfile(fileext = ".csv")
    run(fit_program, c("--data", path, "--methods", method, "--k", "300", "--seed", "11", "--save-rows", saved))
    expected <- read.csv(saved, colClasses = c(row = "integer", probability = "numeric"))
    expect_identical(fit$rows_drawn, rep(expected$row, expected$multiplicity))
    expect_identical(fit$prob, rep(expected$probability, expected$multiplicity))
    expect_length(fit$rows_drawn, if (method == "full") 0L else 300L)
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
  expected <- read_study_csv(csv)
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
  expect_identical(names(s), c(names(table), "rows_used"))
  shown <- function(format, v) ifelse(is.na(v), "-", sprintf(format, v))
  for (column in c("rows", "train", "k", "method")) expect_identical(as.character(s[[column]]), table[[column]])
  for (column in c("mse_x1000", "se_x1000", "intercept", "slopes"))
    expect_identical(shown("%g", s[[column]]), table[[column]])
  for (column in c("cover95", "se/sd")) expect_identical(shown("%.3f", s[[column]]), table[[column]])
  # The rows fitted where they are not k, as the program's line after each cell gives them.
  lines <- sub("^# rows fitted where not k \\(mean over the replications\\): ", "",
               grep("^# rows fitted where not k", printed, value = TRUE))
  methods <- subsample_methods()
  not_k <- s$k != s$rows_used & s$method %in% methods$name[!is.na(methods$minimum_k)]
  expect_identical(unlist(strsplit(lines, ", ")) %||% character(), sprintf("%s %.10g", s$method[not_k], s$rows_used[not_k]))
  expect_identical(s$rows_used[s$method == "full"], c(1500, 3000))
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
  expected <- read_study_csv(csv)
  columns <- setdiff(names(expected), "time_s")
  expect_identical(as.list(unclass(s)[columns]), as.list(expected[columns]))
})

# Predictors with repeated values (a weekday, a rounded measurement) beside a
# continuous one, and a copy of one in other units, which is aliased with it.
tied_x <- function(n = 2000) {
  set.seed(9)
  x <- cbind(day = sample(1:7, n, TRUE), size = round(runif(n, 0, 5), 1), z = rnorm(n))
  list(x = x, y = drop(x %*% c(0.5, -1, 2)) + rnorm(n) * (1 + x[, "size"] / 5))
}

test_that("fits of tied and aliased columns equal subsample_fit's, with the rows used and NA", {
  data <- tied_x()
  aliased <- cbind(data$x, day2 = 2 * data$x[, "day"])
  cases <- list(list(method = "IBOSS", ties = "exact", x = data$x),
                list(method = "IBOSS", ties = "all", x = data$x),
                list(method = "IBOSS_ADJUST", ties = "exact", x = data$x),
                list(method = "IBOSS_ADJUST", ties = "all", x = data$x),
                list(method = "full", ties = "exact", x = aliased),
                list(method = "uniform", ties = "exact", x = aliased))
  for (case in cases) {
    path <- write_rows(data$y, case$x)
    csv <- tempfile(fileext = ".csv")
    printed <- run(program("subsample_fit"), c("--data", path, "--methods", case$method, "--k", "120", "--seed", "4",
                                               "--ties", case$ties, "--csv", csv))
    label <- paste(case$method, case$ties, ncol(case$x))
    warned <- character()
    fit <- withCallingHandlers(subsample_fit(case$x, data$y, case$method, k = 120, seed = 4, ties = case$ties),
                               warning = function(w) {
                                 warned <<- c(warned, conditionMessage(w))
                                 invokeRestart("muffleWarning")
                               })
    expected <- read.csv(csv)
    expect_identical(unname(coef(fit)), expected$estimate, label = label)
    expect_identical(unname(sqrt(diag(vcov(fit)))), expected$std_error, label = label)
    expect_identical(nobs(fit), expected$rows_used[1], label = label)
    expect_identical(unname(fit$aliased), is.na(expected$estimate), label = label)
    # The program's line on more rows than k, in R's words, and its line on aliased columns.
    line <- trimws(grep("more than k", printed, value = TRUE))
    alias <- sub(": its coefficient.*", "", trimws(grep("is aliased", printed, value = TRUE)))
    for (j in seq_len(ncol(case$x))) alias <- gsub(paste0("\\bx", j, "\\b"), colnames(case$x)[j], alias)
    expect_identical(warned, c(gsub("--ties (all|exact)", "ties = \"\\1\"", line),
                               if (length(alias)) paste0(case$method, ": ", alias)), label = label)
    expect_identical(length(alias) == 1L, case$method %in% c("full", "uniform"), label = label)
    expect_identical(length(line) == 1L, case$ties == "all" && case$method != "full", label = label)
  }
})

test_that("studies under every noise mode and tie rule equal subsample_study's CSV and notes", {
  data <- tied_x()
  path <- write_rows(data$y, data$x)
  for (case in list(c(noise = "once", ties = "all"), c(noise = "each", ties = "all"),
                    c(noise = "none", ties = "exact"), c(noise = "none", ties = "all"))) {
    csv <- tempfile(fileext = ".csv")
    printed <- run(program("subsample_study"), c("--data", path, "--k", "60,240", "--reps", "8", "--seed", "5",
                                                 "--methods", "full,IBOSS,IBOSS_ADJUST,uniform", "--noise",
                                                 case[["noise"]], "--ties", case[["ties"]], "--csv", csv))
    notes <- character()
    s <- withCallingHandlers(
      subsample_study(file = path, k = c(60, 240), reps = 8, seed = 5, methods = c("full", "IBOSS", "IBOSS_ADJUST",
                                                                                   "uniform"),
                      noise = case[["noise"]], ties = case[["ties"]], progress = FALSE),
      message = function(m) {
        notes <<- c(notes, strsplit(sub("\n$", "", conditionMessage(m)), "\n")[[1]])
        invokeRestart("muffleMessage")
      })
    label <- paste(case, collapse = " ")
    expected <- read_study_csv(csv)
    expect_identical(names(s), names(expected), label = label)
    columns <- setdiff(names(expected), "time_s")
    expect_identical(as.list(unclass(s)[columns]), as.list(expected[columns]), label = label)
    expect_identical(unique(s$noise), case[["noise"]], label = label)
    expect_identical(attr(summary(s), "noise"), case[["noise"]], label = label)
    lines <- sub("^# ", "", grep("more than|on average at k", printed, value = TRUE))
    expect_identical(notes, gsub("--ties (all|exact)", "ties = \"\\1\"", lines), label = label)
    expect_identical(length(notes) > 0L, case[["ties"]] == "all", label = label)
  }
})

test_that("a study of a family equals subsample_study --family's CSV", {
  for (family in c("binomial", "poisson")) for (noise in c("once", "each")) {
    csv <- tempfile(fileext = ".csv")
    run(program("subsample_study"), c("--design", "normal", "--rows", "3000", "--predictors", "3", "--k", "200",
                                      "--reps", "6", "--seed", "9", "--family", family, "--noise", noise,
                                      "--csv", csv))
    s <- subsample_study(design = "normal", rows = 3000, predictors = 3, k = 200, reps = 6, seed = 9,
                         family = family, noise = noise, progress = FALSE)
    label <- paste(family, noise)
    expected <- read_study_csv(csv)
    expect_identical(names(s), names(expected), label = label)
    columns <- setdiff(names(expected), "time_s")
    expect_identical(as.list(unclass(s)[columns]), as.list(expected[columns]), label = label)
    expect_true("LCC" %in% s$method == (family == "binomial"), label = label)
  }
})

test_that("a file of decimal commas, or with rows ending in a separator, gives the study of the plain file", {
  data <- study_x()
  plain <- tempfile(fileext = ".csv")
  frame <- data.frame(y = data$y, data$x)
  write.csv(frame, plain, row.names = FALSE)
  commas <- tempfile(fileext = ".csv")
  write.csv2(frame, commas, row.names = FALSE)
  trailing <- tempfile(fileext = ".csv")
  text <- readLines(plain)
  writeLines(c(text[1], paste0(text[-1], ",")), trailing)
  study <- function(file, ...) subsample_study(file = file, k = 50, reps = 4, seed = 8, methods = c("full", "IBOSS"),
                                               progress = FALSE, ...)
  reference <- study(plain)
  cases <- list(list(file = commas, args = list(), options = character()),
                list(file = commas, args = list(decimal = "comma", separator = "semicolon"),
                     options = c("--decimal", "comma", "--separator", "semicolon")),
                list(file = trailing, args = list(), options = character()))
  columns <- setdiff(names(reference), "time_s")
  for (case in cases) {
    seen <- character()
    s <- withCallingHandlers(do.call(study, c(list(case$file), case$args)), message = function(m) {
      seen <<- c(seen, conditionMessage(m))
      invokeRestart("muffleMessage")
    })
    expect_identical(as.list(unclass(s)[columns]), as.list(unclass(reference)[columns]))
    # The reader's notices are the program's.
    err <- run(program("subsample_study"), c("--data", case$file, case$options, "--k", "50", "--reps", "4",
                                             "--seed", "8", "--methods", "full,IBOSS"))
    program_notice <- sub("^subsample_study: ", "", grep("^subsample_study: ", err, value = TRUE))
    expect_identical(unlist(strsplit(sub("\n$", "", seen), "\n")) %||% character(), program_notice)
  }
  expect_true(any(grepl("separator", program_notice)))
  expect_error(study(commas, decimal = "dot", separator = "semicolon"), "not a number|decimal")
})

test_that("a seeded fit of a family equals subsample_fit --family's on the same rows, bit for bit", {
  fit_program <- program("subsample_fit")
  d <- flights_like(n = 4000)
  path <- tempfile(fileext = ".csv")
  columns <- c("late", "minutes", "distance", "dep_hour", "log_hours")
  write.csv(data.frame(lapply(d[columns], sprintf, fmt = "%.17g")), path, row.names = FALSE, quote = FALSE)
  cases <- list(list(family = "binomial", formula = late ~ distance + dep_hour, offset = character()),
                list(family = "poisson", formula = minutes ~ distance + dep_hour + offset(log_hours),
                     offset = c("--offset", "log_hours")))
  methods <- subsample_methods()
  # The rare-event methods refuse a k at or below the ones of these even classes.
  methods <- methods[!startsWith(methods$name, "RARE_"), ]
  for (case in cases) for (method in methods$name[grepl(case$family, methods$families)])
    for (errors in c("robust", "ordinary")) {
      label <- paste(case$family, method, errors)
      if (errors == "ordinary" && startsWith(method, "OSMAC")) {  # its sandwich is its only rule: refused
        expect_error(subsample_glm(case$formula, d, case$family, method, k = 600, errors = errors),
                     paste(method, "has only its sandwich"))
        next
      }
      csv <- tempfile(fileext = ".csv")
      run(fit_program, c("--data", path, "--response", all.vars(case$formula)[1], "--use", "distance,dep_hour",
                         case$offset, "--family", case$family, "--methods", method, "--k", "600", "--seed", "13",
                         "--errors", errors, "--epsilon", "1e-12", "--maxit", "40", "--csv", csv))
      # LCC's size is random: its note that it fitted more than k rows is expected here.
      fit <- withCallingHandlers(
        subsample_glm(case$formula, d, case$family, method, k = 600, seed = 13, errors = errors,
                      control = glm.control(epsilon = 1e-12, maxit = 40)),
        warning = function(w) if (grepl("more than k", conditionMessage(w))) invokeRestart("muffleWarning"))
      expected <- read.csv(csv)
      expect_identical(unname(coef(fit)), expected$estimate, label = label)
      expect_identical(unname(sqrt(diag(vcov(fit)))), expected$std_error, label = label)
      expect_identical(nobs(fit), expected$rows_used[1], label = label)
      expect_identical(fit$glm$deviance, expected$deviance[1], label = label)
      expect_identical(fit$null.deviance, as.double(expected$null_deviance[1]), label = label)
      expect_identical(fit$iter, expected$iterations[1], label = label)
      expect_identical(fit$converged, expected$converged[1], label = label)
    }
})
