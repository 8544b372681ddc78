# A fit as lm or glm would have made it of its own rows (see own_rows): an "lm" or
# "glm" object with the method's estimate, on which R's own functions of such objects
# (influence, hat values, residuals of each type, terms, sandwich's estimating
# functions) give their values. For a fit of every row they are glm's; for a subsample,
# those of the weighted fit of the rows drawn, each weighted by the method's weight
# scaled to a mean of 1 (1 for an unweighted method), which the estimate solves.

# Why a fit of rows it made has no `what`.
no_own_rows <- function(object, what) {
  stop(what, ": ", object$method, " fits ", if (object$every_row) "" else "its ", object$rows, " ",
       object$fitted_rows, if (object$fitted_rows == "rows") " without reporting which" else
         ", not rows of the data",
       ", so there is none; predict(fit, data) gives the data's rows under its estimate", call. = FALSE)
}

# The model matrix, response, offset, weights and model frame of a fit's own rows.
own_data <- function(object, what) {
  rows <- own_rows(object)
  if (is.null(rows)) no_own_rows(object, what)
  if (is.null(object$terms)) {
    x <- cbind(`(Intercept)` = 1, object$x)
    y <- object$y
    names(y) <- rownames(x)
    if (!is.null(rows$index)) {
      x <- x[rows$index, , drop = FALSE]
      y <- y[rows$index]
    }
    return(list(x = x, y = y, offset = NULL, weights = rows$weights, frame = NULL, na.action = NULL))
  }
  mf <- model.frame(object)
  na.action <- object$na.action
  if (!is.null(rows$index)) {
    terms <- attr(mf, "terms")
    mf <- mf[rows$index, , drop = FALSE]
    attr(mf, "terms") <- terms
    na.action <- NULL
  }
  x <- model.matrix(object$terms, mf, contrasts.arg = object$contrasts)
  family <- object$family$family %||% "gaussian"
  list(x = x, y = response_of(mf, family == "binomial"), offset = model.offset(mf), weights = rows$weights,
       frame = mf, na.action = na.action)
}

# The "lm" or "glm" object of a fit's own rows; `what` names what it is made for, in
# the refusal of a fit without own rows. The QR decomposition of the weighted model
# matrix, which a fit of every row of big data takes long to make, only `with_qr`.
fit_view <- function(object, what, with_qr = TRUE) {
  own <- own_data(object, what)
  x <- own$x
  y <- own$y
  family <- object$family %||% stats::gaussian()
  n <- length(y)
  v <- own_values(x, 1L, y, own$offset, own$weights, object$coefficients, family)
  names(v$eta) <- names(v$mu) <- names(y) <- names(v$w) <- rownames(x)
  view <- list(coefficients = object$coefficients, fitted.values = v$mu, rank = object$rank,
               df.residual = n - object$rank, call = object$call, terms = object$terms,
               xlevels = object$xlevels, contrasts = object$contrasts, na.action = own$na.action,
               model = own$frame, x = x, y = y, offset = own$offset)
  if (is.null(object$family)) {
    view$residuals <- y - v$mu
    view$weights <- own$weights
    working <- v$w
    class(view) <- "lm"
  } else {
    d <- family$mu.eta(v$eta)
    working <- v$w * d^2 / family$variance(v$mu)
    view <- c(view, list(residuals = (y - v$mu) / d, family = family, linear.predictors = v$eta,
                         deviance = object$deviance, aic = object$aic, null.deviance = object$null.deviance,
                         iter = object$iter, weights = working, prior.weights = v$w,
                         df.null = n - 1L, converged = object$converged, boundary = object$boundary,
                         control = object$control, method = "glm.fit"))
    class(view) <- c("glm", "lm")
  }
  if (with_qr) {
    kept <- !object$aliased
    # The columns the estimate aliased come last, as lm's pivoted decomposition leaves them.
    order <- c(which(kept), which(!kept))
    qr <- qr(sqrt(working) * x[, order, drop = FALSE])
    qr$pivot <- order[qr$pivot]
    qr$rank <- object$rank
    view$qr <- qr
    view$assign <- attr(x, "assign")
  }
  view
}
