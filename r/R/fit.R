# The fits of a data set's own responses: subsample_lm() on a formula, subsample_fit()
# on a matrix. Both return an object of class "subsample_lm".

subsample_lm <- function(formula, data, method, k = NULL, seed = NULL, errors = c("robust", "ordinary"),
                         subset, na.action, threads = NULL, contrasts = NULL, ...) {
  call <- match.call()
  if (...length() > 0L)
    stop("unused argument", if (...length() > 1L) "s", ": ", paste(names(list(...)), collapse = ", "),
         call. = FALSE)
  errors <- match.arg(errors)
  mf <- model_frame_of(match.call(expand.dots = FALSE), parent.frame())
  design <- design_of(mf, contrasts)
  fit <- fit_columns(design$x, design$first, design$y, method, k, seed, threads, errors, design$names)
  fit$call <- call
  fit$terms <- attr(mf, "terms")
  fit$xlevels <- .getXlevels(fit$terms, mf)
  fit$contrasts <- design$contrasts
  fit$na.action <- attr(mf, "na.action")
  fit
}

subsample_fit <- function(x, y, method, k = NULL, seed = NULL, threads = NULL, errors = c("robust", "ordinary")) {
  call <- match.call()
  errors <- match.arg(errors)
  if (!is.matrix(x) || !is.numeric(x)) stop("x must be a numeric matrix", call. = FALSE)
  if (!is.numeric(y) || is.matrix(y) || length(y) != nrow(x))
    stop("y must be a numeric vector of nrow(x) values", call. = FALSE)
  if (ncol(x) < 1L) stop("a fit needs at least one predictor", call. = FALSE)
  if (!is.double(x)) storage.mode(x) <- "double"
  names <- c("(Intercept)", colnames(x) %||% paste0("x", seq_len(ncol(x))))
  fit <- fit_columns(x, 0L, as.double(y), method, k, seed, threads, errors, names)
  fit$call <- call
  fit
}

# The engine's fit of the predictors x (a matrix whose first `first` columns are left
# out, or a list of columns), as a "subsample_lm" object whose coefficients are
# called `names`.
fit_columns <- function(x, first, y, method, k, seed, threads, errors, names) {
  one_string(method, "method")
  k <- whole_number(k, "k")
  threads <- whole_number(threads, "threads")
  seed <- seed_of(seed)
  r <- .fit_columns(x, first, y, method, if (is.null(k)) NA_integer_ else as.integer(k),
                    if (is.null(seed)) NA_real_ else as.double(seed),
                    if (is.null(threads)) NA_integer_ else as.integer(threads), errors == "robust")
  if (nzchar(r$refused)) stop(r$refused, call. = FALSE)
  if (nzchar(r$problem)) warning(method, ": ", r$problem, call. = FALSE)
  vcov <- r$covariance
  dimnames(vcov) <- list(names, names)
  structure(list(coefficients = stats::setNames(r$coefficients, names), vcov = vcov, df = r$df,
                 method = method, k = r$k, every_row = r$every_row, n = r$rows, seconds = r$seconds,
                 errors = r$rule),
            class = "subsample_lm")
}
