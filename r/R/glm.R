# The fits of a family fitted by maximum likelihood: subsample_glm() returns an object
# of class c("subsample_glm", "subsample_lm"), as glm's is c("glm", "lm").

subsample_glm <- function(formula, data, family = binomial(), method, k = NULL, seed = NULL,
                          errors = c("robust", "ordinary"), offset, subset, na.action, threads = NULL,
                          control = list(), contrasts = NULL, model = TRUE, ...) {
  call <- match.call()
  refuse_dots(match.call(expand.dots = FALSE)$..., "subsample_glm")
  if (missing(formula) || !inherits(formula, "formula"))
    stop("formula must be a model formula such as y ~ x1 + x2", call. = FALSE)
  family <- glm_family_of(family, parent.frame())
  if (missing(method))
    stop("method is missing: name one of the methods that fit the ", family$family, " family: ",
         paste(methods_fitting(family$family), collapse = ", "), call. = FALSE)
  errors <- match.arg(errors)
  control <- irls_control_of(control)
  one_flag(model, "model")
  if (!missing(data) && !is.null(data) && !is.data.frame(data) && !is.list(data) && !is.environment(data))
    stop("data must be a data frame, not ", class(data)[1L], call. = FALSE)
  mf <- model_frame_of(match.call(expand.dots = FALSE), parent.frame())
  design <- design_of(mf, contrasts, offsets = TRUE, binary = family$family == "binomial")
  y <- design$y
  offset <- design$offset
  if (!is.null(offset) && !all(is.finite(offset))) stop("NA/NaN/Inf in the offset", call. = FALSE)
  refuse_response(family$family, y, design$response)
  fit <- fit_columns(design$x, design$first, y, method, k, seed, threads, errors, "exact", design$names,
                     family$family, offset, control)
  # What every fit by IRLS reports; a method that reported none leaves it unknown.
  fit$glm <- fit$glm %||% list(warnings = character(), deviance = NaN, null_deviance = NaN,
                               iterations = NA_integer_, converged = NA, boundary = NA,
                               epsilon = control$epsilon %||% NA_real_, maxit = control$maxit %||% NA_integer_)
  eta <- fitted_values(design$x, design$first, estimable(fit$coefficients)) + (offset %||% 0)
  mu <- family$linkinv(eta)
  names(eta) <- names(mu) <- names(y)
  n <- length(y)
  rank <- sum(!fit$aliased)
  fit$family <- family
  fit$linear.predictors <- eta
  fit$fitted.values <- mu
  fit$residuals <- (y - mu) / family$mu.eta(eta)
  fit$y <- y
  fit$offset <- offset
  # The deviance of every row under the estimate: for a fit of every row, the fit's own.
  fit$deviance <- if (fit$every_row) fit$glm$deviance else sum(family$dev.resids(y, mu, rep(1, n)))
  fit$null.deviance <- if (is.nan(fit$glm$null_deviance)) NA_real_ else fit$glm$null_deviance
  fit$aic <- family$aic(y, rep(1, n), mu, rep(1, n), fit$deviance) + 2 * rank
  fit$iter <- fit$glm$iterations
  fit$converged <- fit$glm$converged
  fit$boundary <- fit$glm$boundary
  fit$control <- list(epsilon = fit$glm$epsilon, maxit = fit$glm$maxit)
  fit$rank <- rank
  fit$df.residual <- n - rank
  fit$df.null <- n - 1L
  fit <- with_model_frame(fit, call, mf, design, model)
  class(fit) <- c("subsample_glm", "subsample_lm")
  fit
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
