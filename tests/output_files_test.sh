#!/usr/bin/env bash
# The programs' output files: an output that is also an input is refused before
# anything is read or written, and a run that fails or is ended by a signal leaves an
# earlier file as it was and no partial file behind.
# Arguments: the subsample_fit, subsample_study and generate_data programs.
set -u
set -m  # background programs take Ctrl-C as a terminal's would
fit=$1 study=$2 generate=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
"$generate" --rows 3000 --predictors 3 --seed 1 --out data.txt 2> /dev/null || exit 1
{ echo y,a,b,c; tr ' ' , < data.txt; } > data.csv
mkdir parts
{ head -1 data.csv; sed -n 2,1501p data.csv; } > parts/part-00000.csv
{ head -1 data.csv; sed -n 1502,3001p data.csv; } > parts/part-00001.csv
cp data.txt data.svg
ln -s data.csv link.csv
ln data.csv hard.csv
mkdir originals && cp -r data.csv parts data.svg originals/

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
no_partial_file() {
  local left
  left=$(find . -name '*.partial-*')
  [ -z "$left" ] || fail "$1 left $left"
}
unchanged() {
  cmp -s "$1" "$2" || fail "$3 changed $1"
}

# An output that is an input, by name, as a part of a directory, a member of a list,
# through a symbolic or a hard link: status 2, both named, nothing written.
refused() {
  local output=$1 input=$2
  shift 2
  local status=0
  "$@" > out.txt 2> err.txt || status=$?
  [ "$status" -eq 2 ] || fail "$* gave status $status"
  grep -q -e "$output: the same file as $input, which --data reads" err.txt || fail "$* said: $(cat err.txt)"
  [ ! -s out.txt ] || fail "$* printed results"
  unchanged data.csv originals/data.csv "$*"
  unchanged parts/part-00001.csv originals/parts/part-00001.csv "$*"
  unchanged data.svg originals/data.svg "$*"
  no_partial_file "$*"
}
refused "--csv data.csv" data.csv "$fit" --data data.csv --csv data.csv
refused "--csv parts/part-00001.csv" parts/part-00001.csv "$fit" --data parts --csv parts/part-00001.csv
refused "--csv ./data.csv" data.csv "$fit" --data parts,data.csv --csv ./data.csv
refused "--csv link.csv" data.csv "$fit" --data data.csv --csv link.csv
refused "--csv hard.csv" data.csv "$fit" --data data.csv --csv hard.csv
refused "--csv data.csv" data.csv "$fit" --data data.csv --stream --methods uniform --csv data.csv
refused "--save-rows link.csv" data.csv "$fit" --data data.csv --save-rows link.csv
refused "--save-rows parts/part-00001.csv" parts/part-00001.csv "$fit" --data parts --stream --methods uniform \
  --save-rows parts/part-00001.csv
refused "--csv data.csv" data.csv "$study" --data data.csv --reps 2 --csv data.csv
refused "--plot data.svg" data.svg "$study" --data data.svg --reps 2 --plot data.svg

# A new output inside a directory of parts, which the next read would take for a part.
inside() {
  local status=0
  "$@" > out.txt 2> err.txt || status=$?
  [ "$status" -eq 2 ] || fail "$* gave status $status"
  grep -q -e "whose every file --data reads as a part" err.txt || fail "$* said: $(cat err.txt)"
  [ ! -e parts/results.csv ] && [ ! -e parts/rows3000-rep1.csv ] || fail "$* wrote into parts"
  no_partial_file "$*"
}
inside "$fit" --data parts --csv parts/results.csv
inside "$fit" --data parts --save-rows parts/results.csv
inside "$study" --data parts --reps 2 --csv parts/results.csv
inside "$study" --data parts --reps 2 --keep-training parts

# A fit that fails on a bad line: the earlier CSV as it was.
echo "an earlier file" > earlier.csv
cp earlier.csv earlier.kept
{ cat data.csv; echo "1,2,x,4"; } > bad.csv
status=0
"$fit" --data bad.csv --csv earlier.csv --seed 1 > /dev/null 2> err.txt || status=$?
[ "$status" -eq 1 ] || fail "a bad line gave status $status"
unchanged earlier.csv earlier.kept "a bad line"
status=0
"$fit" --data bad.csv --save-rows earlier.csv --seed 1 > /dev/null 2> err.txt || status=$?
[ "$status" -eq 1 ] || fail "a bad line gave status $status with --save-rows"
unchanged earlier.csv earlier.kept "a bad line with --save-rows"
no_partial_file "a bad line"

# A CSV in a folder that does not exist: refused before the data is read.
status=0
"$fit" --data bad.csv --csv missing/out.csv > /dev/null 2> err.txt || status=$?
[ "$status" -eq 1 ] && grep -q "cannot write missing/out.csv" err.txt && ! grep -q "bad.csv" err.txt ||
  fail "a CSV in a missing folder gave status $status and: $(cat err.txt)"

# Ctrl-C while the fit reads its data (from a pipe held open): the earlier CSV as it was.
mkfifo pipe
"$fit" --data pipe --methods uniform --csv earlier.csv > /dev/null 2> err.txt &
pid=$!
exec 3> pipe
head -100 data.csv >&3
kill -INT "$pid"
# Closed after the signal: a build whose runtime delivers a signal only once a blocking
# read returns (ThreadSanitizer's) then sees it too, instead of waiting on the pipe.
sleep 0.2
exec 3>&-
status=0
wait "$pid" || status=$?
[ "$status" -eq 130 ] || fail "Ctrl-C on the fit gave status $status"
unchanged earlier.csv earlier.kept "Ctrl-C on the fit"
no_partial_file "Ctrl-C on the fit"

# A sweep long enough to be stopped while it runs, once its CSV holds a cell's rows.
sweep=(--design normal --rows 100000 --k "$(seq -s, 100 10 410)" --reps 400 --methods full,uniform --seed 1 --threads 1)
# Waits until the sweep's partial CSV holds rows past its header.
wait_for_rows() {
  for _ in $(seq 600); do
    local partial
    partial=$(find . -name '.earlier.partial-*.csv' | head -1)
    [ -n "$partial" ] && [ "$(wc -l < "$partial")" -ge 2 ] && return 0
    sleep 0.05
  done
  return 1
}

# A sweep sent signal $1 once its first cell is written, which must end it with status $2.
signal_sweep() {
  "$study" "${sweep[@]}" --csv earlier.csv > /dev/null 2> err.txt &
  local pid=$! status=0
  wait_for_rows || fail "the sweep wrote no cell"
  kill "-$1" "$pid"
  wait "$pid" || status=$?
  [ "$status" -eq "$2" ] || fail "SIG$1 on the sweep gave status $status"
}

# SIGTERM (as mpirun ends the other processes of a failed one): the earlier CSV as it was.
signal_sweep TERM 143
unchanged earlier.csv earlier.kept "SIGTERM on the sweep"
no_partial_file "SIGTERM on the sweep"

# Ctrl-C: the sweep stops after the replications in flight, and its CSV holds the
# finished cells.
signal_sweep INT 130
head -1 earlier.csv | grep -q '^rows,train,k,rep,method,' || fail "Ctrl-C on the sweep left no CSV of its cells"
[ "$(grep -c '^100000,50000,100,' earlier.csv)" -eq 800 ] || fail "the first cell's rows are not in the CSV"
grep -q "cells finished, their rows kept in earlier.csv" err.txt || fail "Ctrl-C on the sweep said: $(cat err.txt)"
no_partial_file "Ctrl-C on the sweep"

# A run that succeeds replaces the earlier file, keeping its mode.
echo "an earlier file" > earlier.csv
chmod 600 earlier.csv
"$fit" --data data.csv --methods uniform --seed 1 --csv earlier.csv > /dev/null || fail "the fit failed"
grep -q '^method,k,rows,' earlier.csv || fail "the fit did not write its CSV"
[ "$(stat -c %a earlier.csv)" = 600 ] || fail "the CSV's mode is $(stat -c %a earlier.csv), not 600"
no_partial_file "a fit"
exit $failed
