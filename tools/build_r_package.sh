#!/usr/bin/env bash
# Builds the R package: stages r/ with the engine's sources (src/numerics, src/io,
# src/estimators, src/fit, src/study, src/host) in its src/core, writes the Rcpp glue's exports, makes the
# tarball with R CMD build and installs it into the build's own library.
#   tools/build_r_package.sh [BUILD_DIR]     (default build)
# The tarball is BUILD_DIR/r-stage/subsample_VERSION.tar.gz, the library BUILD_DIR/r-lib.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "${1:-$root/build}" && cd "${1:-$root/build}" && pwd)
stage=$build/r-stage
package=$stage/subsample

rm -rf "$stage"
mkdir -p "$stage"
cp -R "$root/r" "$package"
for layer in numerics io models estimators fit study host; do
  mkdir -p "$package/src/core/$layer"
  cp "$root/src/$layer"/*.h "$root/src/$layer"/*.cpp "$package/src/core/$layer/"
done
mkdir -p "$package/tools"
cp "$root/tools/rand_matches.cpp" "$package/tools/"
Rscript -e 'Rcpp::compileAttributes(commandArgs(TRUE)[1])' "$package" > /dev/null

cd "$stage"
# The vignette is built with the package installed in a library of R CMD build's own.
MAKEFLAGS="-j${JOBS:-$(nproc)}" R CMD build --no-manual subsample
tarball=$(ls "$stage"/subsample_*.tar.gz)
mkdir -p "$build/r-lib"
MAKEFLAGS="-j${JOBS:-$(nproc)}" R CMD INSTALL --no-test-load -l "$build/r-lib" "$tarball" > "$stage/install.log" 2>&1 || {
  cat "$stage/install.log" >&2
  exit 1
}
R_LIBS="$build/r-lib" Rscript -e 'library(subsample); invisible(subsample_methods())'
echo "build_r_package: installed $tarball into $build/r-lib"
