# The fits of a family fitted by maximum likelihood: subsample_glm() returns an object
# of class c("subsample_glm", "subsample_lm"), as glm's is c("glm", "lm").

subsample_glm <- function(formula, data, family = binomial(), method, k = NULL, seed = NULL,
                          errors = c("robust", "ordinary"), weights = NULL, offset, subset, na.action, threads = NULL,
                          control = list(), contrasts = NULL, model = TRUE, rows = NULL, ...) {
  call <- match.call()
  refuse_dots(match.call(expand.dots = FALSE)$..., "subsample_glm")
  if (missing(formula) || !inherits(formula, "formula"))
    stop("formula must be a model formula such as y ~ x1 + x2", call. = FALSE)
  # glm's order, formula, family, data: a family given second and data third are taken so.
  given <- if (missing(data)) NULL else data
  if (is_family(given)) {
    if (!missing(family) && !is.data.frame(family) && !is.list(family) && !is.environment(family))
      stop("data is a family and family is not data: give them as family = and data =", call. = FALSE)
    family_expression <- call$data
    call$data <- call$family
    call$family <- family_expression
    given <- if (missing(family)) NULL else family
    family <- data
  }
  family <- glm_family_of(family, parent.frame())
  refuse_weights(substitute(weights), given, parent.frame(), "subsample_glm")
  if (missing(method) && is.null(rows))
    stop("method is missing: name one of the methods that fit the ", family$family, " family: ",
         paste(methods_fitting(family$family), collapse = ", "), call. = FALSE)
  errors <- match.arg(errors)
  control <- irls_control_of(control)
  one_flag(model, "model")
  if (!is.null(given) && !is.data.frame(given) && !is.list(given) && !is.environment(given))
    stop("data must be a data frame, not ", class(given)[1L], call. = FALSE)
  mf <- model_frame_of(call, parent.frame())
  settings <- list(k = k, seed = seed, threads = threads, errors = errors, ties = "exact", control = control)
  fit_formula(call, mf, if (missing(method)) NULL else method, family, settings, contrasts, model, rows)
}

# The family of a call, given as glm takes it (a family object, a family function or
# its name), if the engine fits it by IRLS with its link; otherwise an error in the
# words of R's own families.
glm_family_of <- function(family, frame) {
  shown <- "family must be a family such as binomial(), \"binomial\" or binomial"
  if (is.character(family)) {
    if (length(family) != 1L || is.na(family)) stop(shown, call. = FALSE)
    name <- family
    family <- get0(name, envir = frame, mode = "function")
    if (is.null(family)) stop("family \"", name, "\" is not a family function; ", shown, call. = FALSE)
  }
  if (is.function(family)) family <- family()
  if (!inherits(family, "family") || !is.character(family$family) || !is.character(family$link))
    stop(shown, call. = FALSE)
  families <- .family_table()
  fitted <- families$irls
  row <- match(family$family, families$name)
  if (!is.na(row) && !fitted[row])
    stop("the ", family$family, " family is least squares: fit it with subsample_lm()", call. = FALSE)
  if (is.na(row))
    stop(sprintf("family \"%s\" not available in subsample_glm; available families are %s", family$family,
                 paste(sQuote(families$name[fitted], FALSE), collapse = ", ")), call. = FALSE)
  if (family$link != families$link[row])
    stop(sprintf("link \"%s\" not available for %s family in subsample_glm; available link is %s", family$link,
                 family$family, sQuote(families$link[row], FALSE)), call. = FALSE)
  family
}

# The names of the table's methods that fit a family, in table order.
methods_fitting <- function(family) {
  table <- .method_table()
  table$name[vapply(strsplit(table$families, ", ", fixed = TRUE), function(f) family %in% f, NA)]
}

# IRLS's rule from a list such as glm.control() gives: epsilon and maxit, each NULL for
# the engine's own (1e-10 and 50); glm.control's trace is not offered.
irls_control_of <- function(control) {
  if (!is.list(control)) stop("control must be a list such as glm.control(epsilon = 1e-12, maxit = 50)", call. = FALSE)
  unknown <- setdiff(names(control) %||% rep("", length(control)), c("epsilon", "maxit", "trace"))
  if (length(unknown))
    stop("control has no setting ", paste(ifelse(nzchar(unknown), unknown, "without a name"), collapse = ", "),
         "; it takes epsilon and maxit", call. = FALSE)
  if (isTRUE(control$trace)) stop("control: trace = TRUE is not offered; the iterations are counted in the fit",
                                  call. = FALSE)
  epsilon <- control$epsilon
  if (!is.null(epsilon) && (!is.numeric(epsilon) || length(epsilon) != 1L || is.na(epsilon) || !(epsilon > 0)))
    stop("control$epsilon must be one number above 0", call. = FALSE)
  list(epsilon = epsilon, maxit = whole_number(control$maxit, "control$maxit", setting = "maxit"))
}

# Stops on a response that the family cannot fit, as the engine finds it: the row of
# the data (its name) and its value, or why the responses together cannot be fitted.
refuse_response <- function(family, y, response) {
  found <- .response_problem(family, y)
  if (!nzchar(found$problem)) return(invisible())
  if (found$row == 0L) stop("the response ", response, ": ", found$problem, call. = FALSE)
  row <- names(y)[found$row] %||% found$row
  stop("the response ", response, ": row ", row, " holds ", format(y[[found$row]], digits = 15L), ", which ",
       found$problem, call. = FALSE)
}
