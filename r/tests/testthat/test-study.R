# A study's rows as a data frame: its level through subsets, binds and merges, and
# its plot.

small_study <- function(level = 0.95, seed = 1, rows = 4000, k = c(100, 400)) {
  subsample_study(design = "normal", rows = rows, predictors = 3, k = k, reps = 8, seed = seed, level = level,
                  methods = c("full", "uniform", "IBOSS"), threads = 2, progress = FALSE)
}

figures <- function(s) s[setdiff(names(s), c("time_ms", "vs_full"))]

test_that("a study keeps its level through [, subset, rbind and merge", {
  s <- small_study(level = 0.8)
  other <- small_study(level = 0.8, seed = 2)
  other$rep <- other$rep + 8L
  kept <- list(bracket = s[s$k == 100, ], subset = subset(s, method != "IBOSS"), head = head(s, 10),
               rbind = rbind(s, other), merge = merge(s, data.frame(method = "full", kind = "every row")))
  for (name in names(kept)) {
    expect_s3_class(kept[[name]], "subsample_study")
    expect_identical(attr(kept[[name]], "level"), 0.8, label = name)
    expect_true("cover80" %in% names(summary(kept[[name]])), label = name)
  }
  # A subset's summary is that of the whole study's cells it keeps.
  expect_identical(figures(summary(s[s$k == 400, ])), figures(summary(s)[summary(s)$k == 400, ]) |>
                     `row.names<-`(NULL))
})

test_that("rows of studies at different levels are summarised only at a level stated", {
  at90 <- small_study(level = 0.9)
  at95 <- small_study(level = 0.95, seed = 2)
  at95$rep <- at95$rep + 8L
  both <- rbind(at90, at95)
  expect_error(summary(both), "levels 0.9 and 0.95", fixed = TRUE)
  expect_error(summary(both[both$k == 100, ]), "levels 0.9 and 0.95", fixed = TRUE)
  restated <- summary(both, level = 0.9)
  expect_true("cover90" %in% names(restated))
  expect_identical(names(summary(at95, level = 0.5))[11], "cover50")
})

test_that("plot draws a line per method and data set, and takes graphical parameters", {
  s <- small_study(rows = c(4000, 8000), k = c(100, 200, 400))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  drawn <- plot(s, ylim = c(0.1, 1000), xlab = "subsample size", main = "three methods", col = 1:3, log = "x")
  expect_identical(length(unique(drawn$line)), 6L)
  for (line in unique(drawn$line)) {
    on_it <- drawn[drawn$line == line, ]
    expect_identical(length(unique(on_it$rows)), 1L, label = line)
    expect_identical(sort(on_it$k), c(100L, 200L, 400L), label = line)
  }
  # One k and several data sets: a line per method along the rows.
  along_rows <- plot(small_study(rows = c(4000, 8000), k = 100), which = 1)
  expect_setequal(along_rows$line, c("full", "uniform", "IBOSS"))
})
