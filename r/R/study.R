# The study over cells: its rows, their summary and its plot.

subsample_study <- function(formula, data, x = NULL, y = NULL, design = NULL, rows = NULL, predictors = NULL,
                            file = NULL, train = NULL, k = NULL, reps = NULL, methods = NULL, seed = NULL,
                            threads = NULL, level = 0.95, errors = c("ordinary", "robust"), memory_limit = NULL,
                            progress = interactive(), subset, na.action) {
  errors <- match.arg(errors)
  first <- 0L
  if (!missing(formula)) {
    given <- design_of(model_frame_of(match.call(expand.dots = FALSE), parent.frame()))
    x <- given$x
    y <- given$y
    first <- given$first
  } else if (!is.null(x) || !is.null(y)) {
    if (!is.matrix(x) || !is.numeric(x)) stop("x must be a numeric matrix", call. = FALSE)
    if (!is.numeric(y) || is.matrix(y) || length(y) != nrow(x))
      stop("y must be a numeric vector of nrow(x) values", call. = FALSE)
    if (ncol(x) < 1L) stop("the study needs at least one predictor", call. = FALSE)
    if (!is.double(x)) storage.mode(x) <- "double"
    y <- as.double(y)
  }
  if (!is.null(x) && (!is.null(design) || !is.null(file)))
    stop("give the data once: as data, as x and y, as a design or as a file", call. = FALSE)
  if (!is.null(design)) one_string(design, "design")
  if (!is.null(file)) one_string(file, "file")
  if (!is.numeric(level) || length(level) != 1L || is.na(level)) stop("level must be one number", call. = FALSE)
  if (!is.null(methods) && (!is.character(methods) || anyNA(methods)))
    stop("methods must be names of methods", call. = FALSE)
  settings <- list(file = file, design = design,
                   rows = whole_number(rows, "rows", several = TRUE),
                   predictors = whole_number(predictors, "predictors"),
                   train = whole_number(train, "train"),
                   k = whole_number(k, "k", several = TRUE),
                   reps = whole_number(reps, "reps"),
                   methods = methods, seed = seed_of(seed),
                   threads = whole_number(threads, "threads"),
                   level = level, errors = errors,
                   memory_limit = whole_number(memory_limit, "memory_limit", highest = 2^62))
  for (name in c("rows", "predictors", "train", "k", "reps", "threads"))
    if (!is.null(settings[[name]])) settings[[name]] <- as.integer(settings[[name]])

  # The bar shows once the study has run a second; the engine calls it between
  # replications, on this thread.
  bar <- NULL
  show <- if (isTRUE(progress)) function(done, all) {
    if (is.null(bar)) bar <<- txtProgressBar(min = 0, max = all, style = 3)
    setTxtProgressBar(bar, done)
  }
  on.exit(if (!is.null(bar)) close(bar))
  r <- .run_study(settings, x, first, y, show)
  if (r$status != 0L) stop(r$messages, call. = FALSE)
  if (nzchar(r$messages)) message(r$messages)
  structure(r$columns, row.names = c(NA_integer_, -length(r$columns$rows)),
            class = c("subsample_study", "data.frame"), level = level)
}

summary.subsample_study <- function(object, level = attr(object, "level"), ...) {
  level <- level %||% 0.95
  coefficients <- function(prefix) {
    columns <- grep(paste0("^", prefix, "_[0-9]+$"), names(object), value = TRUE)
    unclass(object)[columns[order(as.integer(sub(".*_", "", columns)))]]
  }
  table <- .summarise_rows(as.integer(object$rows), as.integer(object$train), as.integer(object$k),
                           as.integer(object$rep), as.character(object$method), as.double(object$sq_error),
                           coefficients("err"), coefficients("se"), as.double(object$df),
                           as.double(object$time_s), level)
  structure(table, row.names = c(NA_integer_, -length(table$rows)), class = "data.frame")
}

plot.subsample_study <- function(x, y, ...) {
  s <- summary(x)
  along <- if (length(unique(s$k)) == 1L && length(unique(s$rows)) > 1L) "rows" else "k"
  s <- s[is.finite(s$mse_x1000) & s$mse_x1000 > 0, ]
  if (nrow(s) == 0L) stop("no method has a finite, positive MSE to plot", call. = FALSE)
  high <- s$mse_x1000 + 2 * ifelse(is.na(s$se_x1000), 0, s$se_x1000)
  low <- s$mse_x1000 - 2 * ifelse(is.na(s$se_x1000), 0, s$se_x1000)
  floor <- min(s$mse_x1000) / 2
  low[low < floor] <- floor
  methods <- unique(s$method)
  colours <- hcl.colors(length(methods), "Dark 3")
  symbols <- seq_along(methods)
  plot(s[[along]], s$mse_x1000, log = "xy", type = "n", ylim = range(low, high), xlab = along,
       ylab = "MSE x 1000", ...)
  for (m in seq_along(methods)) {
    these <- s$method == methods[m]
    at <- order(s[[along]][these])
    xs <- s[[along]][these][at]
    lines(xs, s$mse_x1000[these][at], col = colours[m])
    points(xs, s$mse_x1000[these][at], col = colours[m], pch = symbols[m])
    bars <- high[these][at] > low[these][at]
    if (any(bars))
      arrows(xs[bars], low[these][at][bars], xs[bars], high[these][at][bars], angle = 90, code = 3,
             length = 0.03, col = colours[m])
  }
  legend("topright", legend = methods, col = colours, pch = symbols, lty = 1, bty = "n")
  invisible(s)
}
