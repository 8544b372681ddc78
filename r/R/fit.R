# The fits of a data set's own responses: subsample_lm() on a formula, subsample_fit()
# on a matrix. Both return an object of class "subsample_lm".

subsample_lm <- function(formula, data, method, k = NULL, seed = NULL, errors = c("robust", "ordinary"),
                         subset, na.action, threads = NULL, contrasts = NULL, model = TRUE,
                         ties = c("exact", "all"), ...) {
  call <- match.call()
  refuse_dots(match.call(expand.dots = FALSE)$..., "subsample_lm")
  if (missing(formula) || !inherits(formula, "formula"))
    stop("formula must be a model formula such as y ~ x1 + x2", call. = FALSE)
  if (missing(method)) stop("method is missing: name one of subsample_methods()$name", call. = FALSE)
  errors <- match.arg(errors)
  ties <- match.arg(ties)
  one_flag(model, "model")
  if (!missing(data) && !is.null(data) && !is.data.frame(data) && !is.list(data) && !is.environment(data))
    stop("data must be a data frame, not ", class(data)[1L], call. = FALSE)
  mf <- model_frame_of(match.call(expand.dots = FALSE), parent.frame())
  design <- design_of(mf, contrasts)
  fit <- fit_columns(design$x, design$first, design$y, method, k, seed, threads, errors, ties, design$names)
  fitted <- fitted_values(design$x, design$first, estimable(fit$coefficients))
  fit <- with_residuals(fit, fitted, design$y, names(design$y))
  with_model_frame(fit, call, mf, design, model)
}

subsample_fit <- function(x, y, method, k = NULL, seed = NULL, threads = NULL, errors = c("robust", "ordinary"),
                          ties = c("exact", "all"), file = NULL, ...) {
  call <- match.call()
  errors <- match.arg(errors)
  ties <- match.arg(ties)
  if (!is.null(file)) {
    if (!missing(x) || !missing(y)) stop("give the data once: as x and y, or as a file", call. = FALSE)
    return(fit_file(call, file, method, k, seed, threads, errors, ties, ...))
  }
  refuse_dots(match.call(expand.dots = FALSE)$..., "subsample_fit")
  if (!is.matrix(x) || !is.numeric(x)) stop("x must be a numeric matrix", call. = FALSE)
  if (!is.numeric(y) || is.matrix(y) || length(y) != nrow(x))
    stop("y must be a numeric vector of nrow(x) values", call. = FALSE)
  if (ncol(x) < 1L) stop("x has no columns: a fit needs at least one predictor", call. = FALSE)
  if (nrow(x) < 1L) stop("x has no rows to fit", call. = FALSE)
  if (!is.double(x)) storage.mode(x) <- "double"
  if (!is.double(y)) storage.mode(y) <- "double"
  names <- c("(Intercept)", colnames(x) %||% paste0("x", seq_len(ncol(x))))
  fit <- fit_columns(x, 0L, y, method, k, seed, threads, errors, ties, names)
  fit <- with_residuals(fit, fitted_values(x, 0L, estimable(fit$coefficients)), unname(y), rownames(x))
  fit$call <- call
  fit$x <- x
  fit
}

# The engine's fit of the predictors x (a matrix whose first `first` columns are left
# out, or a list of columns), as a "subsample_lm" object whose coefficients are
# called `names`. `k` is the k asked (NA for a method that fits every row), `rows` the
# rows (sketch rows, group means) the estimate was fitted on and `n` the data's rows.
# Aliased coefficients are NA, with their rows and columns of the covariance, as lm
# gives them; a fit of more rows than k says so in a warning. Under a family fitted by
# IRLS (the engine's name of it), each row's linear predictor adds its `offset` (NULL
# for none) and IRLS stops by `control` (epsilon and maxit, the engine's own where
# absent); the fit's warnings are R warnings, and `glm` holds them with its deviance,
# null deviance (NaN but for a fit of every row), iterations and stopping rule.
fit_columns <- function(x, first, y, method, k, seed, threads, errors, ties, names, family = "gaussian",
                        offset = NULL, control = list()) {
  one_string(method, "method")
  k <- whole_number(k, "k")
  threads <- whole_number(threads, "threads")
  seed <- seed_of(seed)
  r <- .fit_columns(x, first, y, method, if (is.null(k)) NA_integer_ else as.integer(k),
                    if (is.null(seed)) NA_real_ else as.double(seed),
                    if (is.null(threads)) NA_integer_ else as.integer(threads), errors == "robust", ties == "exact",
                    family, as.double(offset %||% numeric()), as.double(control$epsilon %||% NA_real_),
                    as.integer(control$maxit %||% NA_integer_), as.character(names))
  if (nzchar(r$refused)) stop(r$refused, call. = FALSE)
  parts <- fit_parts(r, names, method)
  more_rows <- parts$more_rows
  fit <- structure(list(coefficients = parts$coefficients, vcov = parts$vcov, df = r$df, aliased = parts$aliased,
                        method = method,
                        k = if (r$every_row) NA_integer_ else r$k, rows = r$rows_used,
                        fitted_rows = r$fitted_rows, every_row = r$every_row, n = r$rows, ties = ties,
                        more_rows = more_rows, seconds = r$seconds, errors = r$rule,
                        rows_drawn = r$sample$rows_drawn, prob = r$sample$prob),
                   class = "subsample_lm")
  if (length(r$glm)) fit$glm <- r$glm
  fit
}

# The engine's words for R: a setting in braces before one of its values ("{ties} all")
# as the argument an R call gives (ties = "all"), any other in braces by its name.
r_wording <- function(text) {
  text <- gsub("\\{([a-z_]+)\\} ([a-z]+)\\b", "\\1 = \"\\2\"", text)
  gsub("\\{([a-z_]+)\\}", "\\1", text)
}

# The fitted values of every row under the estimate: the intercept plus the
# predictors (a matrix of them, a model matrix whose first column is the intercept's
# (first = 1), or a list of columns) times their coefficients.
fitted_values <- function(x, first, coefficients) {
  if (is.list(x)) {
    fitted <- rep(coefficients[[1L]], length(x[[1L]]))
    for (j in seq_along(x)) fitted <- fitted + x[[j]] * coefficients[[j + 1L]]
    return(fitted)
  }
  if (first == 1L) drop(x %*% coefficients) else drop(x %*% coefficients[-1L]) + coefficients[[1L]]
}

# The coefficients as a prediction uses them: an aliased one (NA) as 0, so that its
# column counts for nothing, as lm's prediction leaves it out.
estimable <- function(coefficients) ifelse(is.na(coefficients), 0, coefficients)

# The fit with the residuals and fitted values of the data's rows, and the residual
# degrees of freedom of those rows: lm's accessors and deviance, sigma, the summary's
# R squared and the likelihood are all taken on every row under the estimate. As lm's,
# the degrees of freedom count the coefficients not aliased.
with_residuals <- function(fit, fitted, y, row_names) {
  residuals <- y - fitted
  names(fitted) <- names(residuals) <- row_names
  fit$residuals <- residuals
  fit$fitted.values <- fitted
  fit$df.residual <- length(y) - sum(!is.na(fit$coefficients))
  fit
}

# A fit of a formula with what lm keeps of its call and model frame: the call, the
# terms, the levels and contrasts of factors, the rows left out, and the frame itself
# when `model` asks.
with_model_frame <- function(fit, call, mf, design, model) {
  fit$call <- call
  fit$terms <- attr(mf, "terms")
  fit$xlevels <- .getXlevels(fit$terms, mf)
  fit$contrasts <- design$contrasts
  fit$na.action <- attr(mf, "na.action")
  if (model) fit$model <- mf
  fit
}

# The engine's result `r` of a fit by `method`, its coefficients named `names`: its
# warnings raised (an aliased coefficient among them), and the coefficients and their covariance named, NA where aliased,
# with the line about more rows than k in R's words.
fit_parts <- function(r, names, method) {
  more_rows <- r_wording(r$more_rows)
  if (nzchar(more_rows)) warning(more_rows, call. = FALSE)
  if (nzchar(r$problem)) warning(method, ": ", r$problem, call. = FALSE)
  warn_separation(r, method)
  for (line in r$glm$warnings) warning(method, ": ", line, call. = FALSE)
  coefficients <- stats::setNames(r$coefficients, names)
  vcov <- r$covariance
  dimnames(vcov) <- list(names, names)
  aliased <- stats::setNames(r$aliased, names)
  if (any(aliased))
    warning(method, ": ", paste(names[aliased], collapse = ", "), if (sum(aliased) == 1) " is" else " are",
            " aliased with the other columns (rank ", sum(!aliased), " of ", length(aliased), ")", call. = FALSE)
  coefficients[aliased] <- NA
  vcov[aliased, ] <- NA
  vcov[, aliased] <- NA
  list(coefficients = coefficients, vcov = vcov, aliased = aliased, more_rows = more_rows)
}

# A fit whose rows are separated warns with a condition of its own class,
# "subsample_separation" (a "warning"), so that a caller can catch it by name.
warn_separation <- function(r, method) {
  if (!nzchar(r$separation %||% "")) return(invisible())
  message <- paste0(method, ": ", r$separation)
  warning(structure(class = c("subsample_separation", "warning", "condition"),
                    list(message = message, call = NULL, not_identified = r$not_identified)))
}
