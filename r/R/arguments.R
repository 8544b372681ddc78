# Argument checks shared by the functions: R's side of the checks, before the engine
# sees a setting.

`%||%` <- function(a, b) if (is.null(a)) b else a

whole_number <- function(value, name, lowest = 1, highest = .Machine$integer.max, several = FALSE) {
  if (is.null(value)) return(NULL)
  if (!is.numeric(value) || (!several && length(value) != 1L) || length(value) < 1L ||
      anyNA(value) || any(value != floor(value)) || any(value < lowest) || any(value > highest))
    stop(sprintf("%s must be %s whole number%s from %s to %s", name,
                 if (several) "one or more" else "one", if (several) "s" else "",
                 format(lowest, scientific = FALSE), format(highest, scientific = FALSE)), call. = FALSE)
  value
}

# The seed of every random choice: NULL (the clock), or a whole number as the
# command line's --seed takes it.
seed_of <- function(seed) whole_number(seed, "seed", 0, 2^32 - 1)

one_string <- function(value, name) {
  if (!is.character(value) || length(value) != 1L || is.na(value))
    stop(name, " must be one character string", call. = FALSE)
  value
}

# The model frame of a call of subsample_lm() or subsample_study(), made as lm()
# makes it: `call` is the caller's call, `frame` the caller's caller.
model_frame_of <- function(call, frame) {
  mf <- call[c(1L, match(c("formula", "data", "subset", "na.action"), names(call), 0L))]
  mf$drop.unused.levels <- TRUE
  mf[[1L]] <- quote(stats::model.frame)
  eval(mf, frame)
}

# The design matrix of a model frame with its intercept, which every method fits
# itself: refused without one, or without a predictor besides it.
design_of <- function(mf, contrasts = NULL) {
  mt <- attr(mf, "terms")
  if (attr(mt, "intercept") == 0L)
    stop("the formula has no intercept; every method fits one of its own, so remove the '- 1' or '0 +'",
         call. = FALSE)
  y <- model.response(mf, "numeric")
  if (is.null(y)) stop("the formula has no response", call. = FALSE)
  if (is.matrix(y)) stop("the formula has several responses; give one", call. = FALSE)
  x <- model.matrix(mt, mf, contrasts)
  if (ncol(x) < 2L) stop("the formula has no predictor besides the intercept", call. = FALSE)
  list(x = x, y = y, terms = mt)
}
