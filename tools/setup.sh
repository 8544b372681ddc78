#!/usr/bin/env bash
# Installs what the project needs from Debian when it is missing: the build's
# requirements always, the optional packages whose tests (or benchmarks) then run.
# As root it installs them; otherwise it stops on a missing requirement with the one
# apt-get line to run, and names the optional packages it would use.
#   tools/setup.sh          what the build and the tests use
#   tools/setup.sh bench    and the benchmarks' peers
set -euo pipefail

want_bench=false
[ "${1:-}" = bench ] && want_bench=true

has_header() { [ -f "/usr/include/$1" ]; }
has_command() { command -v "$1" > /dev/null 2>&1; }
has_r_package() { [ -d "/usr/lib/R/site-library/$1" ] || [ -d "/usr/lib/R/library/$1" ]; }

required=()
has_command cmake || required+=(cmake)
has_command g++ || required+=(g++)
has_command make || required+=(make)
has_header gtest/gtest.h || required+=(libgtest-dev)
has_header CLI/CLI.hpp || required+=(libcli11-dev)
has_header zlib.h || required+=(zlib1g-dev)
has_header zstd.h || required+=(libzstd-dev)
has_header bzlib.h || required+=(libbz2-dev)

# Optional: package, then what it is for.
optional=()
purpose=()
add_optional() { optional+=("$1"); purpose+=("$2"); }
has_command gnuplot || add_optional gnuplot-nox "the plots"
has_command mpicxx || add_optional libopenmpi-dev "the cluster build"
has_command mpirun || add_optional openmpi-bin "the cluster build"
{ has_command Rscript && [ -f /usr/share/R/include/R.h ]; } || add_optional r-base-dev "the R package"
has_r_package Rcpp || add_optional r-cran-rcpp "the R package"
has_r_package testthat || add_optional r-cran-testthat "the R package's tests"
has_r_package sandwich || add_optional r-cran-sandwich "the R package's tests of sandwich errors"
has_r_package lmtest || add_optional r-cran-lmtest "the R package's tests of coeftest"
has_r_package knitr || add_optional r-cran-knitr "the R package's vignette"
has_r_package rmarkdown || add_optional r-cran-rmarkdown "the R package's vignette"
has_command pandoc || add_optional pandoc "the R package's vignette"
# The Python module and its tests, for Debian's own /usr/bin/python3.
for package in $(PYTHON=/usr/bin/python3 bash "$(dirname "$0")/python_missing.sh" all); do
  add_optional "$package" "the Python module"
done
if $want_bench; then
  has_header benchmark/benchmark.h || add_optional libbenchmark-dev "the benchmarks"
  ldconfig -p 2> /dev/null | grep -q libopenblas || add_optional libopenblas-dev "the OpenBLAS peer"
  ldconfig -p 2> /dev/null | grep -q liblapack.so || add_optional liblapack-dev "the LAPACK peer"
  has_r_package data.table || add_optional r-cran-data.table "the reader's R peer"
  has_r_package quantreg || add_optional r-cran-quantreg "the quantile regression benchmark's R peer"
  has_r_package nnet || add_optional r-cran-nnet "the multinomial benchmark's R peer"
  /usr/bin/python3 -c 'import pandas' > /dev/null 2>&1 || add_optional python3-pandas "the reader's Python peer"
fi

as_root=false
if [ "$(id -u)" = 0 ] && has_command apt-get; then as_root=true; fi
install() {
  # Each package once, in the order first named.
  local unique=() p q seen
  for p in "$@"; do
    seen=false
    for q in "${unique[@]+"${unique[@]}"}"; do [ "$p" = "$q" ] && seen=true; done
    $seen || unique+=("$p")
  done
  apt-get update -q > /dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${unique[@]}"
}

if [ ${#required[@]} -gt 0 ]; then
  if ! $as_root; then
    echo "setup: the build needs ${required[*]}; install with:" >&2
    echo "  sudo apt-get install -y ${required[*]}" >&2
    exit 1
  fi
  install "${required[@]}"
fi
if [ ${#optional[@]} -gt 0 ]; then
  if $as_root; then
    install "${optional[@]}" || echo "setup: could not install ${optional[*]}; what needs them is skipped" >&2
  else
    for i in "${!optional[@]}"; do
      echo "setup: ${optional[$i]} is not installed, which leaves out ${purpose[$i]} (sudo apt-get install -y ${optional[$i]})" >&2
    done
  fi
fi
