# The study over cells: its rows, their summary and its plot.

subsample_study <- function(formula, data, x = NULL, y = NULL, design = NULL, rows = NULL, predictors = NULL,
                            file = NULL, response = NULL, use = NULL, missing = c("error", "drop"), na = NULL,
                            separator = NULL, header = NULL, decimal = NULL, train = NULL, k = NULL, reps = NULL,
                            methods = NULL, seed = NULL, threads = NULL, level = 0.95,
                            errors = NULL, noise = c("once", "each", "none"),
                            ties = c("all", "exact"), family = stats::gaussian(), control = list(), memory_limit = NULL,
                            progress = interactive(), subset, na.action) {
  # No errors: the family's default (robust for a family fitted by IRLS, ordinary for least squares).
  if (!is.null(errors)) errors <- match.arg(errors, c("ordinary", "robust"))
  family <- study_family_of(family, parent.frame())
  irls <- irls_control_of(control)
  noise <- match.arg(noise)
  ties <- match.arg(ties)
  missing <- match.arg(missing)
  first <- 0L
  from_frame <- !base::missing(formula)
  if (from_frame) {
    if (!inherits(formula, "formula")) stop("formula must be a model formula such as y ~ .", call. = FALSE)
    given <- design_of(model_frame_of(match.call(expand.dots = FALSE), parent.frame()),
                       binary = family == "binomial")
    if (!is.null(x) || !is.null(y)) stop("give the data once: as data, as x and y, as a design or as a file",
                                         call. = FALSE)
    x <- given$x
    y <- given$y
    first <- given$first
    if (family != "gaussian") refuse_response(family, y, given$response)
  } else if (!is.null(x) || !is.null(y)) {
    if (!is.matrix(x) || !is.numeric(x)) stop("x must be a numeric matrix", call. = FALSE)
    if (!is.numeric(y) || is.matrix(y) || length(y) != nrow(x))
      stop("y must be a numeric vector of nrow(x) values", call. = FALSE)
    if (ncol(x) < 1L) stop("x has no columns: the study needs at least one predictor", call. = FALSE)
    if (nrow(x) < 1L) stop("x has no rows", call. = FALSE)
    if (!is.double(x)) storage.mode(x) <- "double"
    if (!is.double(y)) storage.mode(y) <- "double"
  }
  if (!is.null(x) && (!is.null(design) || !is.null(file)))
    stop("give the data once: as data, as x and y, as a design or as a file", call. = FALSE)
  if (!is.null(design) && !is.null(file)) stop("give the data once: as a design or as a file", call. = FALSE)
  if (!is.null(design)) one_string(design, "design")
  if (!is.null(file)) one_string(file, "file")
  columns <- file_columns(response, use, missing, na, separator, header, decimal)
  if (length(columns) > 0L && (!is.null(x) || !is.null(design)))
    stop(paste(names(columns), collapse = ", "), " choose the columns of a file; give them with file", call. = FALSE)
  if (!is.null(rows) && is.null(design)) stop("rows is the size of a generated data set; give design too",
                                              call. = FALSE)
  if (is.null(x) && is.null(design) && is.null(file) && !file.exists("data/data.txt"))
    stop("no data: give formula and data, x and y, a design or a file (without them the study reads ",
         "data/data.txt, which is not in ", getwd(), ")", call. = FALSE)
  level <- level_of(level)
  if (!is.null(methods) && (!is.character(methods) || length(methods) < 1L || anyNA(methods)))
    stop("methods must be names of methods", call. = FALSE)
  one_flag(progress, "progress")
  # The engine checks the numbers as the command line's options, naming them.
  settings <- c(list(file = file, design = design, rows = rows, predictors = predictors, train = train, k = k,
                     reps = reps, methods = methods, seed = seed, threads = threads,
                     level = level, errors = errors, noise = noise, ties = ties,
                     family = if (family != "gaussian") family, epsilon = irls$epsilon, maxit = irls$maxit,
                     memory_limit = memory_limit),
                columns)

  # The bar shows once the study has run a second; the engine calls it between
  # replications, on this thread.
  bar <- NULL
  show <- if (progress) function(done, all) {
    if (is.null(bar)) bar <<- txtProgressBar(min = 0, max = all, style = 3)
    setTxtProgressBar(bar, done)
  }
  on.exit(if (!is.null(bar)) close(bar))
  r <- .run_study(settings, x, first, y, show)
  if (r$status != 0L) stop(r$messages, call. = FALSE)
  if (nzchar(r$messages)) message(r$messages)
  if (nzchar(r$more_rows)) message(r_wording(r$more_rows))
  structure(r$columns, row.names = c(NA_integer_, -length(r$columns$rows)),
            class = c("subsample_study", "data.frame"), level = level)
}

# The column and dialect settings of a file, as the command line's options take them;
# only those given.
file_columns <- function(response, use, missing, na, separator, header, decimal) {
  name_or_number <- function(value, name, several) {
    if (is.null(value)) return(NULL)
    if (is.numeric(value)) value <- as.character(whole_number(value, name, several = several))
    if (!is.character(value) || anyNA(value) || !all(nzchar(value)) || (!several && length(value) != 1L) ||
        length(value) < 1L)
      stop(name, " must be ", if (several) "column names or numbers" else "one column name or number",
           call. = FALSE)
    value
  }
  separators <- c("comma", "tab", "semicolon", "whitespace")
  if (!is.null(separator) && (!is.character(separator) || length(separator) != 1L || !separator %in% separators))
    stop("separator must be one of ", paste0('"', separators, '"', collapse = ", "), call. = FALSE)
  if (!is.null(header)) one_flag(header, "header")
  decimals <- c("dot", "comma")
  if (!is.null(decimal) && (!is.character(decimal) || length(decimal) != 1L || !decimal %in% decimals))
    stop("decimal must be \"dot\" or \"comma\"", call. = FALSE)
  if (!is.null(na) && (!is.character(na) || anyNA(na) || !all(nzchar(na))))
    stop("na must be strings that mean a missing value", call. = FALSE)
  columns <- list(response = name_or_number(response, "response", FALSE), use = name_or_number(use, "use", TRUE),
                  missing = if (missing == "drop") "drop", na = na, separator = separator, header = header,
                  decimal = decimal)
  columns[!vapply(columns, is.null, NA)]
}

# The columns of a study's rows as its summary reads them, each checked: the cell,
# the replication and the method of each row, and the squared error, errors, standard
# errors, df, rows used and time of its fit. A study's own rows, a subset of them or
# several studies bound together pass; a column dropped or of the wrong type stops
# here, and so do rows of studies whose responses came from different noise modes.
study_columns <- function(object) {
  present <- names(object)
  needed <- c("rows", "train", "k", "rep", "method", "sq_error", "df", "rows_used", "time_s")
  absent <- setdiff(needed, present)
  indices <- function(prefix) sort(as.integer(sub(".*_", "", grep(paste0("^", prefix, "_[0-9]+$"), present,
                                                                   value = TRUE))))
  p <- max(c(indices("err"), indices("se"), 1L))
  coefficient_names <- function(prefix) paste0(prefix, "_", 0:p)
  absent <- c(absent, setdiff(c(coefficient_names("err"), coefficient_names("se")), present))
  if (length(absent) > 0L)
    stop("the study has no column", if (length(absent) > 1L) "s", " ", paste(absent, collapse = ", "),
         ", which its summary reads", call. = FALSE)
  columns <- unclass(object)
  whole <- function(name) {
    v <- columns[[name]]
    if (!is.numeric(v) || anyNA(v) || any(v != round(v)) || any(abs(v) > .Machine$integer.max))
      stop("column ", name, " of the study must hold whole numbers", call. = FALSE)
    as.integer(v)
  }
  number <- function(name) {
    v <- columns[[name]]
    if (!is.numeric(v)) stop("column ", name, " of the study must be numeric, not ", class(v)[1L], call. = FALSE)
    as.double(v)
  }
  method <- columns$method
  if (!(is.character(method) || is.factor(method)) || anyNA(method))
    stop("column method of the study must hold method names", call. = FALSE)
  out <- list(rows = whole("rows"), train = whole("train"), k = whole("k"), rep = whole("rep"),
              method = as.character(method), sq_error = number("sq_error"),
              err = lapply(coefficient_names("err"), number), se = lapply(coefficient_names("se"), number),
              df = number("df"), rows_used = whole("rows_used"), time_s = number("time_s"))
  modes <- unique(as.character(columns$noise))
  if (length(modes) > 1L)
    stop("the rows come from studies of the noise modes ", paste(modes, collapse = " and "),
         ", whose figures measure different things; summarise them apart", call. = FALSE)
  out$noise <- modes
  twice <- duplicated(data.frame(out[c("rows", "train", "k", "rep", "method")]))
  if (any(twice))
    stop("row ", which(twice)[1L], " of the study repeats the cell, replication and method of an earlier one; ",
         "number the replications of bound studies apart (rep) before summarising them", call. = FALSE)
  out
}

# The level of a study's rows: the one its studies were run at, or none when rows of
# studies at several levels were bound together.
study_level <- function(object) {
  level <- attr(object, "level") %||% 0.95
  if (length(level) > 1L)
    stop("the rows come from studies at the levels ", paste(level, collapse = " and "),
         "; summarise them apart, or state one level with summary(x, level = )", call. = FALSE)
  level
}

summary.subsample_study <- function(object, level = attr(object, "level"), ...) {
  level <- level_of(if (base::missing(level)) study_level(object) else level)
  c <- study_columns(object)
  table <- .summarise_rows(c$rows, c$train, c$k, c$rep, c$method, c$sq_error, c$err, c$se, c$df, c$rows_used,
                           c$time_s, level)
  structure(table, row.names = c(NA_integer_, -length(table$rows)), class = "data.frame",
            noise = if (length(c$noise) == 1L) c$noise)
}

# Subsets, bound rows and merges keep the class and the level of the studies they
# come from; rows of studies at different levels keep every level.
keep_study <- function(result, ...) {
  if (!is.data.frame(result)) return(result)
  studies <- Filter(function(a) inherits(a, "subsample_study"), list(...))
  class(result) <- unique(c("subsample_study", class(result)))
  attr(result, "level") <- unique(unlist(lapply(studies, function(s) attr(s, "level") %||% 0.95)))
  result
}

`[.subsample_study` <- function(x, ...) keep_study(NextMethod(), x)

rbind.subsample_study <- function(..., deparse.level = 1) keep_study(rbind.data.frame(..., deparse.level = deparse.level),
                                                                      ...)

merge.subsample_study <- function(x, y, ...) keep_study(NextMethod(), x, y)

plot.subsample_study <- function(x, y, which = 1L, ...) {
  if (!identical(as.numeric(which), 1)) stop("which: the study has one plot, which = 1, the MSE against k",
                                             call. = FALSE)
  s <- summary(x)
  given <- list(...)
  data_set <- paste(s$rows, s$train)
  several <- length(unique(data_set)) > 1L
  along <- if (length(unique(s$k)) == 1L && several) "rows" else "k"
  s <- s[is.finite(s$mse_x1000) & s$mse_x1000 > 0, ]
  if (nrow(s) == 0L) stop("no method has a finite, positive MSE to plot", call. = FALSE)
  # Along k, a line per method and data set: a colour per method, a line type per data set.
  sets <- if (along == "k") unique(s[c("rows", "train")]) else s[1L, c("rows", "train")]
  set_of <- if (along == "k") match(paste(s$rows, s$train), paste(sets$rows, sets$train)) else rep(1L, nrow(s))
  methods <- unique(s$method)
  colours <- rep_len(given$col %||% hcl.colors(length(methods), "Dark 3"), length(methods))
  symbols <- rep_len(given$pch %||% seq_along(methods), length(methods))
  types <- rep_len(given$lty %||% seq_len(nrow(sets)), nrow(sets))
  width <- given$lwd %||% 1
  given[c("col", "pch", "lty", "lwd")] <- NULL
  high <- s$mse_x1000 + 2 * ifelse(is.na(s$se_x1000), 0, s$se_x1000)
  low <- s$mse_x1000 - 2 * ifelse(is.na(s$se_x1000), 0, s$se_x1000)
  floor <- min(s$mse_x1000) / 2
  low[low < floor] <- floor
  shown <- list(x = s[[along]], y = s$mse_x1000, log = "xy", type = "n", ylim = range(low, high), xlab = along,
                ylab = "MSE x 1000")
  do.call(plot, utils::modifyList(shown, given))
  labels <- character()
  s$line <- NA_character_
  legend_colours <- legend_symbols <- legend_types <- integer()
  for (m in seq_along(methods)) for (d in seq_len(nrow(sets))) {
    these <- which(s$method == methods[m] & set_of == d)
    if (length(these) == 0L) next
    these <- these[order(s[[along]][these])]
    xs <- s[[along]][these]
    lines(xs, s$mse_x1000[these], col = colours[m], lty = types[d], lwd = width)
    points(xs, s$mse_x1000[these], col = colours[m], pch = symbols[m])
    bars <- high[these] > low[these]
    if (any(bars))
      arrows(xs[bars], low[these][bars], xs[bars], high[these][bars], angle = 90, code = 3, length = 0.03,
             col = colours[m])
    labels <- c(labels, if (nrow(sets) > 1L) sprintf("%s, %d rows", methods[m], sets$rows[d]) else methods[m])
    s$line[these] <- labels[length(labels)]
    legend_colours <- c(legend_colours, m)
    legend_symbols <- c(legend_symbols, m)
    legend_types <- c(legend_types, d)
  }
  legend("topright", legend = labels, col = colours[legend_colours], pch = symbols[legend_symbols],
         lty = types[legend_types], bty = "n")
  invisible(s)
}

# The name of a study's family, given as glm takes it: gaussian (least squares, the
# default) or a family the engine fits by IRLS with its link.
study_family_of <- function(family, frame) {
  if (identical(family, "gaussian") || identical(family, stats::gaussian) ||
      (inherits(family, "family") && identical(family$family, "gaussian") && identical(family$link, "identity")))
    return("gaussian")
  glm_family_of(family, frame)$family
}
