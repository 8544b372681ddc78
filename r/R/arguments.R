# Argument checks shared by the functions: R's side of the checks, before the engine
# sees a setting.

`%||%` <- function(a, b) if (is.null(a)) b else a

# A whole number (several with `several`) in the engine's range of the setting
# `setting`, or from 1 to the largest integer (a column's number) for a name that is none.
whole_number <- function(value, name, several = FALSE, setting = name) {
  if (is.null(value)) return(NULL)
  range <- .setting_range(setting) %||% c(1, .Machine$integer.max)
  lowest <- range[[1L]]
  highest <- range[[2L]]
  if (!is.numeric(value) || (!several && length(value) != 1L) || length(value) < 1L ||
      anyNA(value) || any(value != floor(value)) || any(value < lowest) || any(value > highest))
    stop(sprintf("%s must be %s whole number%s from %s to %s", name,
                 if (several) "one or more" else "one", if (several) "s" else "",
                 format(lowest, scientific = FALSE), format(highest, scientific = FALSE)), call. = FALSE)
  value
}

# The seed of every random choice: NULL (the clock), or a whole number as the
# command line's --seed takes it.
seed_of <- function(seed) whole_number(seed, "seed")

one_string <- function(value, name) {
  if (!is.character(value) || length(value) != 1L || is.na(value))
    stop(name, " must be one character string", call. = FALSE)
  value
}

# The model frame of a call of subsample_lm(), subsample_glm() or subsample_study(),
# made as lm() makes it (with the offset argument of a call that has one): `call` is
# the caller's call, `frame` the caller's caller. R's own actions on missing values
# leave a frame without any as it is, but na.omit copies every column to say so: such
# a frame is kept without calling them.
model_frame_of <- function(call, frame) {
  mf <- call[c(1L, match(c("formula", "data", "subset", "offset"), names(call), 0L))]
  mf$drop.unused.levels <- TRUE
  mf$na.action <- quote(stats::na.pass)
  mf[[1L]] <- quote(stats::model.frame)
  mf <- eval(mf, frame)
  action <- if ("na.action" %in% names(call)) eval(call$na.action, frame) else getOption("na.action")
  if (is.character(action)) action <- get(action, mode = "function", envir = frame)
  own <- list(stats::na.omit, stats::na.exclude, stats::na.fail, stats::na.pass)
  if (is.null(action) || (!anyNA(mf) && any(vapply(own, identical, NA, action)))) mf else action(mf)
}

# The response of a model frame; with `binary`, a factor response is its first level
# or not (0 or 1), as glm's binomial family reads it.
response_of <- function(mf, binary) {
  y <- model.response(mf)
  if (is.null(y)) stop("the formula has no response", call. = FALSE)
  if (binary && is.factor(y)) y <- stats::setNames(as.double(y != levels(y)[1L]), names(y))
  if (is.logical(y)) storage.mode(y) <- "double"
  y
}

# The design of a model frame: its predictors as the engine takes them, with the
# intercept that every method fits itself left out (a formula without one, or without
# a predictor besides it, is refused). Where each term is one numeric column of the
# frame, the model matrix would be those columns as they are: the engine then reads
# them from the frame, and no matrix is made. Otherwise x is the model matrix, whose
# first column, the intercept, the engine skips. With `offsets`, the offset of the
# frame's offset() terms and offset argument is `offset` (NULL for none); without,
# one is refused. With `binary`, a factor response is its first level or not (0 or 1),
# as glm's binomial family reads it. `response` is the response's expression in words.
design_of <- function(mf, contrasts = NULL, offsets = FALSE, binary = FALSE) {
  mt <- attr(mf, "terms")
  if (attr(mt, "intercept") == 0L)
    stop("the formula has no intercept; every method fits one of its own, so remove the '- 1' or '0 +'",
         call. = FALSE)
  offset <- if (offsets) model.offset(mf)
  if (!offsets && (!is.null(attr(mt, "offset")) || "(offset)" %in% names(mf)))
    stop("the formula has an offset; the methods fit none", call. = FALSE)
  y <- response_of(mf, binary)
  response <- paste(deparse(attr(mt, "variables")[[attr(mt, "response") + 1L]]), collapse = " ")
  if (is.matrix(y))
    stop("the formula has several responses; give one",
         if (binary) " of 0 or 1 a row (counts of successes and failures are not fitted)", call. = FALSE)
  if (!is.numeric(y) && !is.logical(y))
    stop("the response must be numeric, not ", class(y)[1L], call. = FALSE)
  if (length(y) == 0L) stop("data has no rows to fit (after subset and na.action)", call. = FALSE)
  if (!is.double(y)) storage.mode(y) <- "double"
  labels <- attr(mt, "term.labels")
  if (length(labels) == 0L) stop("the formula has no predictor besides the intercept", call. = FALSE)
  columns <- unclass(mf)[labels]
  numeric <- function(v) is.double(v) && is.null(dim(v)) && (!is.object(v) || inherits(v, "AsIs"))
  if (all(labels %in% names(mf)) && all(vapply(columns, numeric, NA)))
    return(list(x = unname(columns), first = 0L, names = c("(Intercept)", labels), y = y, contrasts = NULL,
                offset = offset, response = response))
  x <- model.matrix(mt, mf, contrasts)
  list(x = x, first = 1L, names = colnames(x), y = y, contrasts = attr(x, "contrasts"), offset = offset,
       response = response)
}

# A confidence level as R's own functions take it: one number between 0 and 1.
level_of <- function(level, name = "level") {
  if (!is.numeric(level) || length(level) != 1L || is.na(level) || !(level > 0 && level < 1))
    stop(name, " must be one number between 0 and 1, such as 0.95", call. = FALSE)
  as.double(level)
}

one_flag <- function(value, name) {
  if (!is.logical(value) || length(value) != 1L || is.na(value)) stop(name, " must be TRUE or FALSE", call. = FALSE)
  value
}

# The arguments of `...` that a function does not take, refused by name without
# evaluating them (a column name given as weights = distance is no object here).
refuse_dots <- function(dots, what) {
  given <- names(dots) %||% rep("", length(dots))
  if ("weights" %in% given) stop(what, " does not take weights", call. = FALSE)
  if (length(dots) > 0L) {
    shown <- ifelse(nzchar(given), given, vapply(dots, function(e) deparse(e)[1L], ""))
    stop(what, " has no argument", if (length(dots) > 1L) "s", " ", paste(shown, collapse = ", "), call. = FALSE)
  }
}
