#!/usr/bin/env bash
# `cmake --install` into a fresh prefix: every program is in bin and runs from there,
# each has its man page (made from its --help), and the license is in share/doc.
# Arguments: cmake, the build folder, the names of the programs.
set -u
cmake=$1 build=$2
shift 2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" > "$prefix/install.log" 2>&1 || { cat "$prefix/install.log"; exit 1; }

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
for name in "$@"; do
  program=$prefix/bin/$name page=$prefix/share/man/man1/$name.1
  [ -x "$program" ] || fail "$program is not installed"
  "$program" --help > "$prefix/help.txt" 2>&1 || fail "$program --help failed: $(cat "$prefix/help.txt")"
  grep -q "^Usage: $name " "$prefix/help.txt" || fail "$program --help gave: $(head -3 "$prefix/help.txt")"
  head -1 "$page" 2> /dev/null | grep -q "^\.TH ${name^^} 1 " || fail "$page is no man page"
  # Rendered, the page shows the help's options as they are typed.
  if command -v man > /dev/null; then
    MANWIDTH=200 man -l "$page" 2> /dev/null | grep -q -- "-h,--help" || fail "man -l $page does not show -h,--help"
  fi
done
[ -s "$prefix/share/doc/subsample/LICENSE" ] || fail "the license is not installed"

# The installed programs do their work: a small data set, a fit of it and a study.
cd "$prefix"
bin/generate_data --rows 400 --predictors 3 --seed 1 --out data.txt 2> err.txt || fail "generate_data: $(cat err.txt)"
bin/subsample_fit --data data.txt --methods full,uniform --k 100 --seed 1 --threads 1 > fit.txt 2> err.txt ||
  fail "subsample_fit: $(cat err.txt)"
grep -q "^uniform: k = 100, 100 of 400 rows" fit.txt || fail "subsample_fit printed: $(head -3 fit.txt)"
bin/subsample_study --design normal --rows 600 --predictors 3 --reps 2 --seed 1 --threads 1 > study.txt 2> err.txt ||
  fail "subsample_study: $(cat err.txt)"
grep -q " full " study.txt || fail "subsample_study printed: $(cat study.txt)"
[ $failed -eq 0 ] && echo "the programs of $build install and run"
exit $failed
