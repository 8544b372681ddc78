# The fit of a delimited file read in passes, never held: subsample_fit(file = ).
# It returns an object of class "subsample_file_fit": the method's estimate, its
# covariance and intervals, without the residuals of rows that were never kept.

# The fit of `file` (a file, a .gz, a directory of part files, or several of them read
# as one data set) by `method`, with the columns, missing values and dialect as
# subsample_study() takes them for a file and the command line's subsample_fit does.
fit_file <- function(call, file, method, k, seed, threads, errors, ties, response = NULL, use = NULL,
                     missing = c("error", "drop"), na = NULL, separator = NULL, header = NULL, decimal = NULL,
                     offset = NULL, family = "gaussian", control = list(), ...) {
  refuse_dots(match.call(expand.dots = FALSE)$..., "subsample_fit")
  if (!is.character(file) || length(file) < 1L || anyNA(file) || !all(nzchar(file)))
    stop("file must be the paths of one or more files or directories", call. = FALSE)
  if (base::missing(method)) stop("method is missing: name one of subsample_methods()$name", call. = FALSE)
  one_string(method, "method")
  missing <- match.arg(missing)
  family <- study_family_of(family, parent.frame(2L))
  control <- irls_control_of(control)
  if (!is.null(offset)) one_string(as.character(offset), "offset")
  columns <- c(file_columns(response, use, missing, na, separator, header, decimal),
               list(offset = if (!is.null(offset)) as.character(offset)))
  k <- whole_number(k, "k")
  threads <- whole_number(threads, "threads")
  seed <- seed_of(seed)
  r <- .fit_file(file, columns, method, if (is.null(k)) NA_integer_ else as.integer(k),
                 if (is.null(seed)) NA_real_ else as.double(seed),
                 if (is.null(threads)) NA_integer_ else as.integer(threads), errors == "robust", ties == "exact",
                 family, as.double(control$epsilon %||% NA_real_), as.integer(control$maxit %||% NA_integer_))
  if (nzchar(r$refused)) stop(option_wording(r$refused), call. = FALSE)
  for (notice in r$notices) message(option_wording(notice))
  if (r$dropped > 0)
    message(sprintf("subsample_fit: %s row%s with a missing value left out (missing = \"drop\")",
                    format(r$dropped, big.mark = ",", scientific = FALSE), if (r$dropped == 1) "" else "s"))
  parts <- fit_parts(r, r$names, method)
  more_rows <- parts$more_rows
  structure(list(coefficients = parts$coefficients, vcov = parts$vcov, df = r$df, aliased = parts$aliased,
                 method = method,
                 k = if (r$every_row) NA_integer_ else r$k, rows = r$rows_used, fitted_rows = r$fitted_rows,
                 every_row = r$every_row, n = r$rows, dropped = r$dropped, ties = ties, more_rows = more_rows,
                 seconds = r$seconds, errors = r$rule, response = r$response,
                 offset = if (nzchar(r$offset)) r$offset, family = family, glm = if (length(r$glm)) r$glm,
                 file = file, call = call, rows_drawn = r$sample$rows_drawn, prob = r$sample$prob),
            class = "subsample_file_fit")
}

# The command line's options in a message of the read ("with --missing drop") as the
# arguments of the R call (missing = "drop").
option_wording <- function(text) gsub("--([a-z_]+) ([a-z]+)\\b", "\\1 = \"\\2\"", text)

# The rows of a file are never held: what needs them is refused with the way to get it.
residuals.subsample_file_fit <- function(object, ...) {
  stop("a fit of a file keeps none of its rows, so it has no residuals; read the rows wanted and take ",
       "their responses less predict(fit, rows)", call. = FALSE)
}

fitted.subsample_file_fit <- function(object, ...) {
  stop("a fit of a file keeps none of its rows, so it has no fitted values; give the rows to predict(fit, rows)",
       call. = FALSE)
}

# The predictions of new rows, a data frame (or matrix) with the file's columns by
# name: the linear predictor (plus the offset column, where the fit has one) or, for a
# family, the mean with type = "response".
predict.subsample_file_fit <- function(object, newdata, type = c("link", "response"), ...) {
  type <- match.arg(type)
  if (missing(newdata) || is.null(newdata))
    stop("a fit of a file keeps none of its rows: give newdata, rows with the columns ",
         paste(names(object$coefficients)[-1L], collapse = ", "), call. = FALSE)
  columns <- c(names(object$coefficients)[-1L], object$offset)
  newdata <- as.data.frame(newdata)
  absent <- setdiff(columns, names(newdata))
  if (length(absent)) stop("newdata has no column ", paste(absent, collapse = ", "), call. = FALSE)
  x <- as.matrix(newdata[names(object$coefficients)[-1L]])
  if (!is.numeric(x)) stop("newdata's columns ", paste(colnames(x), collapse = ", "), " must be numeric",
                           call. = FALSE)
  beta <- estimable(object$coefficients)
  eta <- drop(x %*% beta[-1L]) + beta[[1L]] + (if (!is.null(object$offset)) newdata[[object$offset]] else 0)
  if (type == "link" || object$family == "gaussian") return(eta)
  stats::make.link(.family_table()$link[match(object$family, .family_table()$name)])$linkinv(eta)
}

# Printed as subsample_lm prints its fits.
print.subsample_file_fit <- function(x, ...) print.subsample_lm(x, ...)

summary.subsample_file_fit <- function(object, ...) {
  structure(list(call = object$call, heading = fit_heading(object), errors = object$errors, df = object$df,
                 more_rows = object$more_rows, coefficients = coefficient_table(object), aliased = object$aliased,
                 vcov = object$vcov, response = object$response, family = object$family, offset = object$offset,
                 dropped = object$dropped, glm = object$glm),
            class = "summary.subsample_file_fit")
}

print.summary.subsample_file_fit <- function(x, digits = max(3L, getOption("digits") - 3L),
                                             signif.stars = getOption("show.signif.stars"), ...) {
  print_call(x$call)
  cat(x$heading, "\n", more_rows_line(x$more_rows), "Response ", x$response,
      if (x$family != "gaussian" || !is.null(x$offset)) paste0(", family ", x$family),
      if (!is.null(x$offset)) paste0(", offset ", x$offset), "\n",
      if (x$dropped > 0) sprintf("(%s row%s with a missing value left out)\n", format(x$dropped, big.mark = ","),
                                if (x$dropped == 1) "" else "s"),
      coefficients_heading(x$aliased), sep = "")
  table <- matrix(NA_real_, length(x$aliased), ncol(x$coefficients),
                  dimnames = list(names(x$aliased), colnames(x$coefficients)))
  table[!x$aliased, ] <- x$coefficients
  printCoefmat(table, digits = digits, signif.stars = signif.stars, na.print = "NA", ...)
  cat("\nStandard errors: ", x$errors, if (is.finite(x$df)) paste(" on", x$df, "degrees of freedom"), "\n", sep = "")
  if (!is.null(x$glm))
    cat("Residual deviance of the fitted rows: ", format(signif(x$glm$deviance, digits)), ", ",
        x$glm$iterations, " Fisher scoring iterations", if (isFALSE(x$glm$converged)) " (not converged)", "\n",
        sep = "")
  cat("\n")
  invisible(x)
}

vcov.subsample_file_fit <- function(object, ...) object$vcov

nobs.subsample_file_fit <- function(object, ...) object$rows

confint.subsample_file_fit <- function(object, parm, level = 0.95, ...) confint.subsample_lm(object, parm, level, ...)
