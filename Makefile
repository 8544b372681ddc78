# Build, data and run targets of the study. `make run` and `make test` do everything
# on a fresh machine.
SHELL := bash
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DATA := data/data.txt

.PHONY: all build run test data bench sweep clean

all: build

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release

build: $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

$(DATA): | build
	@echo "make: $(DATA) is missing; creating the default synthetic data set" >&2
	$(BUILD_DIR)/generate_data --out $(DATA)

run: build $(DATA)
	@mkdir -p results
	@set -o pipefail; out=results/study-$$(date +%Y%m%d-%H%M%S).txt; \
	  $(BUILD_DIR)/data_analysis | tee "$$out"; \
	  echo "make: the study's output is saved in $$out" >&2

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

data: build
	$(BUILD_DIR)/generate_data --out $(DATA)

bench: build
	@test -x $(BUILD_DIR)/study_bench || { echo "make: Google Benchmark was not found; install libbenchmark-dev" >&2; exit 1; }
	OPENBLAS_NUM_THREADS=1 $(BUILD_DIR)/study_bench --benchmark_repetitions=5
	$(BUILD_DIR)/reader_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true && bench/reader/peers.sh $(BUILD_DIR)

# A k sweep on the default data set: eight k on a log scale from 1000 to half the
# training set, 200 replications each, one seed, every core.
SWEEP_K := 1000,1900,3700,7100,13500,26000,50000,95542
sweep: build $(DATA)
	@mkdir -p results
	$(BUILD_DIR)/subsample_study --k $(SWEEP_K) --reps 200 --seed 20261222 \
	  --csv results/sweep-k.csv --plot results/sweep-k.png | tee results/sweep-k.txt

clean:
	rm -rf $(BUILD_DIR)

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
