# The fits of a data set's own responses: subsample_lm() on a formula, subsample_fit()
# on a matrix. Both return an object of class "subsample_lm".

subsample_lm <- function(formula, data, method, k = NULL, seed = NULL, errors = c("robust", "ordinary"),
                         subset, weights = NULL, na.action, threads = NULL, contrasts = NULL, model = TRUE,
                         ties = c("exact", "all"), rows = NULL, ...) {
  call <- match.call()
  refuse_dots(match.call(expand.dots = FALSE)$..., "subsample_lm")
  if (missing(formula) || !inherits(formula, "formula"))
    stop("formula must be a model formula such as y ~ x1 + x2", call. = FALSE)
  if (!missing(data) && is_family(data))
    stop("subsample_lm fits least squares and takes no family; fit a family with ",
         "subsample_glm(formula, family, data, method)", call. = FALSE)
  refuse_weights(substitute(weights), if (!missing(data)) data, parent.frame(), "subsample_lm")
  if (missing(method) && is.null(rows)) stop("method is missing: name one of subsample_methods()$name", call. = FALSE)
  errors <- match.arg(errors)
  ties <- match.arg(ties)
  one_flag(model, "model")
  if (!missing(data) && !is.null(data) && !is.data.frame(data) && !is.list(data) && !is.environment(data))
    stop("data must be a data frame, not ", class(data)[1L], call. = FALSE)
  mf <- model_frame_of(match.call(expand.dots = FALSE), parent.frame())
  settings <- list(k = k, seed = seed, threads = threads, errors = errors, ties = ties)
  fit_formula(call, mf, if (missing(method)) NULL else method, gaussian(), settings, contrasts, model, rows)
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
  settings <- list(k = k, seed = seed, threads = threads, errors = errors, ties = ties)
  design <- list(x = x, first = 0L, names = names, y = stats::setNames(y, rownames(x)), offset = NULL)
  fit <- with_own_rows(fit_columns(x, 0L, y, method, settings, names), design, gaussian())
  fit$call <- call
  fit$x <- x
  fit$y <- y
  fit
}

# The fit of the model frame `mf` of a call of subsample_lm() or subsample_glm() by
# `method` under `family` (gaussian() for least squares): by one method, by every
# method of the table's "all" that fits the family (a "subsample_fits" list of them),
# or, with `rows`, by "full" on the rows given (see rows_given). The model matrix is
# made once for them all.
fit_formula <- function(call, mf, method, family, settings, contrasts, model, rows) {
  irls <- family$family != "gaussian"
  design <- design_of(mf, contrasts, offsets = irls, binary = family$family == "binomial")
  if (irls) {
    if (!is.null(design$offset) && !all(is.finite(design$offset))) stop("NA/NaN/Inf in the offset", call. = FALSE)
    refuse_response(family$family, design$y, design$response)
  }
  given <- rows_given(rows, length(design$y), method)
  one <- function(method) {
    fitted <- if (is.null(given)) design else subset_design(design, given$index)
    fit <- if (!is.null(given$weighted)) fit_drawn(design, given, settings, family$family)
           else fit_columns(fitted$x, fitted$first, fitted$y, method, settings, design$names,
                            if (irls) family$family else "gaussian", fitted$offset, settings$control %||% list())
    if (!is.null(given)) fit <- on_given_rows(fit, given, length(design$y))
    if (irls) fit <- with_irls(fit, family, settings$control)
    fit <- with_own_rows(fit, design, family)
    if (irls) fit$df.null <- fit$df.residual + fit$rank - 1L
    with_model_frame(fit, call, mf, design, model)
  }
  if (!identical(method, "all")) return(one(method %||% "full"))
  names <- all_methods(family$family)
  fits <- lapply(names, function(m) {
    fit <- one(m)
    fit$call$method <- m
    fit
  })
  structure(stats::setNames(fits, names), class = "subsample_fits")
}

# A fit by IRLS with what glm's fits hold of it: the family, the null deviance (of a fit
# of every row), iterations, convergence and stopping rule; what a method did not
# report is unknown.
with_irls <- function(fit, family, control) {
  fit$family <- family
  fit$glm <- fit$glm %||% list(warnings = character(), deviance = NaN, null_deviance = NaN,
                               iterations = NA_integer_, converged = NA, boundary = NA,
                               epsilon = control$epsilon %||% NA_real_, maxit = control$maxit %||% NA_integer_)
  fit$null.deviance <- if (is.nan(fit$glm$null_deviance)) NA_real_ else fit$glm$null_deviance
  fit$iter <- fit$glm$iterations
  fit$converged <- fit$glm$converged
  fit$boundary <- fit$glm$boundary
  fit$control <- list(epsilon = fit$glm$epsilon, maxit = fit$glm$maxit)
  class(fit) <- c("subsample_glm", "subsample_lm")
  fit
}

# The methods that "all" names for a family: those of the table's "all" that fit it.
all_methods <- function(family) {
  table <- .method_table()
  intersect(table$name[table$in_all], methods_fitting(family))
}

# Whether a value is a family as glm takes one: a family object, a family function or
# the name of one of the engine's families.
is_family <- function(value) {
  inherits(value, "family") || (is.function(value) && inherits(tryCatch(value(), error = function(e) NULL), "family")) ||
    (is.character(value) && length(value) == 1L && !is.na(value) && value %in% .family_table()$name)
}

# Prior weights, which no method fits: weights = NULL (or a value that is NULL) passes,
# anything else is refused without being taken as a column.
refuse_weights <- function(expression, data, frame, what) {
  if (is.null(expression)) return(invisible())
  value <- tryCatch(eval(expression, if (is.list(data)) data, frame), error = function(e) TRUE)
  if (!is.null(value))
    stop(what, " does not take weights: the methods weight the rows they draw themselves; leave weights out ",
         "or give weights = NULL", call. = FALSE)
}

# The rows of a refit on given rows: NULL without them, else their numbers among the
# model frame's n rows (a row listed twice fitted twice) with their probabilities and
# weights, and for unequal weights the method that gave them (`weighted`). `rows` is a
# fit (its $rows_drawn, $draw_weights and $prob) or row numbers.
rows_given <- function(rows, n, method) {
  if (is.null(rows)) return(NULL)
  if (!is.null(method) && !identical(method, "full"))
    stop("rows refits the rows given by \"full\"; leave method out or give method = \"full\"", call. = FALSE)
  fit <- is.list(rows)
  index <- if (fit) rows$rows_drawn else rows
  if (fit && length(index) == 0L)
    stop("rows: the fit drew no rows of the data (", rows$method, " fits ",
         if (isTRUE(rows$every_row)) "every row" else rows$fitted_rows, ")", call. = FALSE)
  if (!is.numeric(index) || length(index) < 1L || anyNA(index) || any(index != floor(index)) || any(index < 1) ||
      any(index > n))
    stop("rows must be a fit's rows ($rows_drawn) or row numbers from 1 to ", n, ", the rows of the model frame",
         call. = FALSE)
  weights <- if (fit) rows$draw_weights
  weighted <- length(weights) > 0L && any(weights != weights[1L])
  list(index = as.integer(index), prob = if (fit) rows$prob else rep(NA_real_, length(index)),
       weights = if (weighted) weights else rep(1, length(index)), weighted = if (weighted) rows$method)
}

# The refit of weighted rows given (see rows_given): each row's terms times its weight,
# as the method that drew them fits them, with the sandwich of that fit.
fit_drawn <- function(design, given, settings, family) {
  threads <- whole_number(settings$threads, "threads")
  control <- settings$control %||% list()
  r <- .fit_drawn(design$x, design$first, design$y, as.double(given$index), as.double(given$weights), family,
                  as.double(design$offset %||% numeric()), as.double(control$epsilon %||% NA_real_),
                  as.integer(control$maxit %||% NA_integer_), if (is.null(threads)) NA_integer_ else as.integer(threads))
  fit_object(r, design$names, "full", "exact")
}

# A fit of "full" on given rows as a fit of those rows of the n rows of the data.
on_given_rows <- function(fit, given, n) {
  fit$every_row <- FALSE
  fit$given_rows <- TRUE
  fit$k <- length(given$index)
  fit$n <- n
  fit$rows_drawn <- given$index
  fit$prob <- given$prob
  fit$draw_weights <- given$weights
  fit
}

# A design (see design_of) of the rows `index` of its rows, in that order.
subset_design <- function(design, index) {
  if (is.null(index)) return(design)
  design$x <- if (is.list(design$x)) lapply(design$x, `[`, index) else design$x[index, , drop = FALSE]
  design$y <- design$y[index]
  if (!is.null(design$offset)) design$offset <- design$offset[index]
  design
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
fit_columns <- function(x, first, y, method, settings, names, family = "gaussian", offset = NULL, control = list()) {
  one_string(method, "method")
  k <- whole_number(settings$k, "k")
  threads <- whole_number(settings$threads, "threads")
  seed <- seed_of(settings$seed)
  errors <- settings$errors
  ties <- settings$ties
  r <- .fit_columns(x, first, y, method, if (is.null(k)) NA_integer_ else as.integer(k),
                    if (is.null(seed)) NA_real_ else as.double(seed),
                    if (is.null(threads)) NA_integer_ else as.integer(threads), errors == "robust", ties == "exact",
                    family, as.double(offset %||% numeric()), as.double(control$epsilon %||% NA_real_),
                    as.integer(control$maxit %||% NA_integer_), as.character(names))
  fit_object(r, names, method, ties)
}

# The fit of the engine's result `r` of `method`, as a "subsample_lm" object (see fit_columns).
fit_object <- function(r, names, method, ties) {
  if (nzchar(r$refused)) stop(r$refused, call. = FALSE)
  parts <- fit_parts(r, names, method)
  more_rows <- parts$more_rows
  fit <- structure(list(coefficients = parts$coefficients, vcov = parts$vcov, df = r$df, aliased = parts$aliased,
                        method = method,
                        k = if (r$every_row) NA_integer_ else r$k, rows = r$rows_used,
                        fitted_rows = r$fitted_rows, every_row = r$every_row, n = r$rows, ties = ties,
                        more_rows = more_rows, seconds = r$seconds, errors = r$rule,
                        rows_drawn = r$sample$rows_drawn, prob = r$sample$prob, draw_weights = r$sample$weights),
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

# The fit with what its own rows (see own_rows) give under its estimate, each a number:
# the residual degrees of freedom (rows less the coefficients not aliased, as lm's),
# the deviance (the weighted residual sum of squares for least squares), the
# log-likelihood and AIC, and for least squares the total sum of squares about the
# weighted mean. A fit of rows it made (sketch rows, group means) has no own rows:
# its degrees of freedom are those of the rows it fitted, and the rest is NA.
with_own_rows <- function(fit, design, family) {
  fit$rank <- sum(!fit$aliased)
  rows <- own_rows(fit)
  fit$df.residual <- (if (is.null(rows)) fit$rows else length(rows$index %||% design$y)) - fit$rank
  fit$deviance <- fit$loglik <- fit$aic <- fit$tss <- NA_real_
  if (is.null(rows)) return(fit)
  own <- subset_design(design, rows$index)
  v <- own_values(own$x, own$first, own$y, own$offset, rows$weights, fit$coefficients, family)
  fit$deviance <- if (fit$every_row && !is.null(fit$glm)) fit$glm$deviance else v$deviance
  fit$loglik <- v$loglik
  fit$aic <- -2 * v$loglik + 2 * (fit$rank + (family$family == "gaussian"))
  if (family$family == "gaussian") fit$tss <- sum(v$w * (own$y - sum(v$w * own$y) / sum(v$w))^2)
  fit
}

# The rows of the data (of its model frame) a fit's estimate was fitted on, and their
# weights scaled to a mean of 1 (NULL where all are equal): every row (index NULL) for
# a fit of every row, the rows drawn for a subsample or given to a refit (a row drawn
# twice listed twice). NULL for a fit of rows it made (sketch rows, group means) or of
# rows it does not report.
own_rows <- function(fit) {
  if (fit$every_row && fit$fitted_rows == "rows") return(list(index = NULL, weights = NULL))
  if (length(fit$rows_drawn) == 0L) return(NULL)
  w <- fit$draw_weights
  list(index = fit$rows_drawn, weights = if (length(w) && any(w != w[1L])) w / mean(w))
}

# The linear predictors, means, weights, deviance and log-likelihood of rows of
# predictors x (see fitted_values), responses y and offset (NULL for none) under the
# estimate, each row weighted by `weights` (NULL for 1).
own_values <- function(x, first, y, offset, weights, coefficients, family) {
  eta <- fitted_values(x, first, estimable(coefficients)) + (offset %||% 0)
  mu <- family$linkinv(eta)
  w <- weights %||% rep(1, length(y))
  loglik <- switch(family$family,
                   gaussian = 0.5 * (sum(log(w)) - length(y) * (log(2 * pi) + 1 - log(length(y)) +
                                                                  log(sum(w * (y - mu)^2)))),
                   binomial = sum(w * stats::dbinom(y, 1, mu, log = TRUE)),
                   poisson = sum(w * stats::dpois(y, mu, log = TRUE)))
  list(eta = eta, mu = mu, w = w, deviance = sum(family$dev.resids(y, mu, w)), loglik = loglik)
}

# A fit of a formula with what lm keeps of its call and model frame: the call, the
# terms, the levels and contrasts of factors, the rows left out, and the frame itself
# when `model` asks.
with_model_frame <- function(fit, call, mf, design, model) {
  fit$call <- call
  fit$terms <- attr(mf, "terms")
  fit$xlevels <- .getXlevels(fit$terms, mf)
  fit$contrasts <- design$contrasts
  fit$assign <- if (is.matrix(design$x)) attr(design$x, "assign") else seq_along(design$names) - 1L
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

# Every method's fit of one formula (method = "all"): each its coefficients and rows.
print.subsample_fits <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  names <- unique(unlist(lapply(x, function(f) names(f$coefficients))))
  table <- t(vapply(x, function(f) f$coefficients[names], stats::setNames(numeric(length(names)), names)))
  cat("\nFits of every method that fits the ", x[[1L]]$family$family %||% "gaussian", " family (rows: rows fitted)\n\n",
      sep = "")
  print(cbind(format(table, digits = digits), rows = vapply(x, function(f) format(f$rows), "")), quote = FALSE)
  cat("\n")
  invisible(x)
}

# A fit whose rows are separated warns with a condition of its own class,
# "subsample_separation" (a "warning"), so that a caller can catch it by name.
warn_separation <- function(r, method) {
  if (!nzchar(r$separation %||% "")) return(invisible())
  message <- paste0(method, ": ", r$separation)
  warning(structure(class = c("subsample_separation", "warning", "condition"),
                    list(message = message, call = NULL, not_identified = r$not_identified)))
}
