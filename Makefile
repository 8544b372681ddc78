# Build, data and run targets of the study. `make run` and `make test` do everything
# on a fresh machine.
SHELL := bash
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DATA := data/data.txt

.PHONY: all setup build run test data bench sweep clean

all: build

# What the build needs from Debian, installed when missing (as root), or the one
# apt-get line to run.
setup:
	@bash tools/setup.sh

$(BUILD_DIR)/CMakeCache.txt: | setup
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release

build: setup $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

$(DATA): | build
	@echo "make: $(DATA) is missing; creating the default synthetic data set" >&2
	$(BUILD_DIR)/generate_data --out $(DATA)

run: build $(DATA)
	@mkdir -p results
	@set -o pipefail; out=results/study-$$(date +%Y%m%d-%H%M%S).txt; \
	  $(BUILD_DIR)/data_analysis | tee "$$out"; \
	  echo "make: the study's output is saved in $$out" >&2

test: build $(DATA)
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory test-r
	@$(MAKE) --no-print-directory test-python

data: build
	$(BUILD_DIR)/generate_data --out $(DATA)

bench: build
	@bash tools/setup.sh bench
	@cmake -S . -B $(BUILD_DIR) > /dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	@test -x $(BUILD_DIR)/study_bench || { echo "make: Google Benchmark was not found; install libbenchmark-dev" >&2; exit 1; }
	OPENBLAS_NUM_THREADS=1 $(BUILD_DIR)/study_bench --benchmark_repetitions=5
	$(BUILD_DIR)/reader_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true && bench/reader/peers.sh $(BUILD_DIR)
	$(BUILD_DIR)/glm_bench --benchmark_repetitions=5
	$(BUILD_DIR)/quantile_bench
	$(BUILD_DIR)/multinom_bench --benchmark_repetitions=5
	bash bench/stream/stream_bench.sh $(BUILD_DIR)
	@missing=$$(PYTHON=$(PYTHON) bash tools/python_missing.sh); \
	if [ -z "$$missing" ]; then $(MAKE) --no-print-directory bench-python; \
	else echo "bench-python: skipped (not installed: $$(echo $$missing))"; fi

# A k sweep on the default data set: eight k on a log scale from 1000 to half the
# training set, 200 replications each, one seed, every core.
SWEEP_K := 1000,1900,3700,7100,13500,26000,50000,95542
sweep: build $(DATA)
	@mkdir -p results
	$(BUILD_DIR)/subsample_study --k $(SWEEP_K) --reps 200 --seed 20261222 \
	  --csv results/sweep-k.csv --plot results/sweep-k.png | tee results/sweep-k.txt

clean:
	rm -rf $(BUILD_DIR)

# The programs in $(PREFIX)/bin, a man page of each (made from its --help) in
# $(PREFIX)/share/man/man1, the license and the README in $(PREFIX)/share/doc/subsample;
# DESTDIR stages them below another root, as packages do. The same as cmake --install.
PREFIX ?= /usr/local
.PHONY: install
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# The R package (r/): built with the engine's sources and installed into
# $(BUILD_DIR)/r-lib; its tests compare it with the programs of the build.
.PHONY: r test-r check-r bench-r install-r
R_LIB := $(abspath $(BUILD_DIR))/r-lib

r:
	@bash tools/build_r_package.sh $(BUILD_DIR)

# Without R, Rcpp and testthat it prints one word and skips.
R_PRESENT = command -v Rscript > /dev/null 2>&1 && \
  Rscript -e 'quit(status = !all(sapply(c("Rcpp", "testthat"), requireNamespace, quietly = TRUE)))' > /dev/null 2>&1
test-r: build
	@if $(R_PRESENT); then \
	  $(MAKE) --no-print-directory r && \
	  cd r/tests && SUBSAMPLE_PROGRAMS=$(abspath $(BUILD_DIR)) R_LIBS=$(R_LIB) \
	    Rscript -e 'library(testthat); library(subsample); test_dir("testthat", reporter = "summary", stop_on_failure = TRUE)'; \
	else echo "test-r: skipped"; fi

# R CMD check of the tarball that `make r` builds, in $(BUILD_DIR)/r-check.
check-r: r
	@mkdir -p $(BUILD_DIR)/r-check
	cd $(BUILD_DIR)/r-check && SUBSAMPLE_PROGRAMS=$(abspath $(BUILD_DIR)) MAKEFLAGS=-j$(JOBS) \
	  R CMD check --no-manual $(abspath $(BUILD_DIR))/r-stage/subsample_*.tar.gz

# The R package into the user's own R library (R_LIBS_USER, made when missing) with
# R CMD INSTALL of the tarball that `make r` builds; R_LIBRARY=DIR installs it elsewhere.
install-r: r
	@lib="$${R_LIBRARY:-$$(Rscript -e 'cat(path.expand(Sys.getenv("R_LIBS_USER")))')}" && mkdir -p "$$lib" && \
	  MAKEFLAGS=-j$(JOBS) R CMD INSTALL -l "$$lib" $(wildcard $(BUILD_DIR)/r-stage/subsample_*.tar.gz) && \
	  echo "make: the R package subsample is installed in $$lib"

bench-r: r
	R_LIBS=$(R_LIB) Rscript bench/r/bench.R

# Every test of ctest (the unit tests, the programs', the MPI programs' where MPI is
# found) under AddressSanitizer and UndefinedBehaviorSanitizer together (with the check
# of float-to-integer conversions, which gcc's undefined leaves out), built in
# build-sanitize without the benchmarks: the first report fails its test. `.ci/run` runs
# it after `make test`.
SANITIZE_ENV := ASAN_OPTIONS=detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1 \
  UBSAN_OPTIONS=print_stacktrace=1
.PHONY: test-sanitize test-thread
test-sanitize: setup
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Release -DSTUDY_SANITIZE=address,undefined,float-cast-overflow \
	  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && $(SANITIZE_ENV) ctest --output-on-failure -j $(JOBS)

# The same under ThreadSanitizer, built in build-tsan, but for the tests labelled huge
# (tests/labels.cmake), which take minutes of processor time there. Neither `make test` nor CI runs it.
test-thread: setup
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Release -DSTUDY_SANITIZE=thread \
	  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -LE huge

# The delimited reader's fuzz target (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, built with clang++) run for FUZZ_SECONDS on a copy of the
# seed corpus in fuzz/corpus; findings are written to build-fuzz. `make test` does not run it.
FUZZ_SECONDS ?= 60
.PHONY: fuzz
fuzz:
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ -DSTUDY_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS) --target delimited_reader_fuzz
	rm -rf build-fuzz/corpus && cp -r fuzz/corpus build-fuzz/corpus
	cd build-fuzz && ./delimited_reader_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 corpus

# The Python module (python/): the extension built against the core in
# $(BUILD_DIR)/python/subsample, with Debian's own interpreter even where another comes
# first on PATH; PYTHONPATH=$(BUILD_DIR)/python imports it. Its tests compare it with
# the programs of the build; without the packages it needs they are skipped with a word.
PYTHON ?= /usr/bin/python3
.PHONY: python test-python bench-python
python: setup
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DSTUDY_PYTHON=ON -DPython_EXECUTABLE=$(PYTHON)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target _subsample

test-python: build
	@missing=$$(PYTHON=$(PYTHON) bash tools/python_missing.sh); \
	if [ -z "$$missing" ]; then \
	  $(MAKE) --no-print-directory python && \
	  SUBSAMPLE_PROGRAMS=$(abspath $(BUILD_DIR)) PYTHONPATH=$(abspath $(BUILD_DIR))/python \
	    $(PYTHON) -m pytest -q -rs -p no:cacheprovider python/tests; \
	else echo "test-python: skipped (not installed: $$(echo $$missing))"; fi

# The module beside numpy, statsmodels and pandas (bench/python/bench.py).
bench-python: python
	PYTHONPATH=$(abspath $(BUILD_DIR))/python $(PYTHON) bench/python/bench.py $(BUILD_DIR)
