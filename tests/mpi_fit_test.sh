#!/usr/bin/env bash
# The MPI build of subsample_fit against one process's streamed fit:
#   mpi_fit_test.sh MPIEXEC MPI_PROGRAM ONE_PROCESS_PROGRAM WORK_FOLDER
# 1. mpirun -n 1, 2 and 3 write the CSV of `subsample_fit --stream` (seconds aside) and
#    its saved rows for every method that streams, from a file, its .gz and a directory
#    of its parts, with rows dropped for a missing value, and so does a fit in memory;
#    and so for the binomial family.
# 2. A bad line in the last process's share ends the run with one message naming rank 2
#    and the line, exit status 1; bad options are refused once, as one process does.
set -euo pipefail
mpiexec=$1 mpi=$2 single=$3 work=$4
rm -rf "$work" && mkdir -p "$work/parts"
flags=(--oversubscribe)
[ "$(id -u)" = 0 ] && flags+=(--allow-run-as-root)
without_seconds() { cut -d, -f1-3,5- "$1"; }

# About 12 MB: blocks of 1 MiB, several a process, units cut between processes.
awk 'BEGIN {
  print "y,b,x1,x2,x3,x4,x5,x6"
  for (i = 0; i < 170000; i++) {
    x1 = sin(i * 0.37) * 3; x2 = cos(i * 0.011) + (i % 13) / 7; x3 = (i % 101) / 33 - 1.5
    x4 = sin(i * 1.7) * cos(i * 0.003); x5 = (i % 7) - 3; x6 = 1 / (i + 2)
    y = 1 + 0.5 * x1 - 0.25 * x2 + 0.125 * x3 + x4 + 0.01 * x5 + sin(i * 12.9898) * 0.8
    b = (sin(i * 78.233) + 0.3 * x1 > 0) ? 1 : 0
    x2 = i % 997 == 5 ? "NA" : sprintf("%.12g", x2)
    printf "%.12g,%d,%.12g,%s,%.12g,%.12g,%d,%.12g\n", y, b, x1, x2, x3, x4, x5, x6
  }
}' > "$work/data.csv"
gzip -c "$work/data.csv" > "$work/data.csv.gz"
header=$(head -1 "$work/data.csv")
tail -n +2 "$work/data.csv" | split -l 60000 -d -a 3 --additional-suffix=.csv - "$work/parts/part-"
for part in "$work"/parts/part-*.csv; do { echo "$header"; cat "$part"; } > "$part.new" && mv "$part.new" "$part"; done

# The methods that stream, as one process names them when asked for one that does not.
streaming=$("$single" --data "$work/data.csv" --response y --use x1 --stream --methods VDA 2>&1 >/dev/null |
            sed -n 's/.*the methods that stream are //p' | tr -d ' ' || true)
[ -n "$streaming" ] || { echo "FAIL: one process names no method that streams"; exit 1; }
echo "methods that stream: $streaming"

columns=(--response y --use x1,x2,x3,x4,x5,x6 --missing drop)
fit=(--methods "$streaming" --k 600 --seed 7 --threads 2)
for source in data.csv data.csv.gz parts; do
  "$single" --data "$work/$source" "${columns[@]}" "${fit[@]}" --stream --csv "$work/one.csv" \
    --save-rows "$work/one_rows.csv" > "$work/one.txt"
  grep -q 'with a missing value left out' "$work/one.txt" || { echo "FAIL: no rows dropped from $source"; exit 1; }
  [ "$(wc -l < "$work/one_rows.csv")" -gt 600 ] || { echo "FAIL: no rows saved from $source"; exit 1; }
  for ranks in 1 2 3; do
    "$mpiexec" "${flags[@]}" -n "$ranks" "$mpi" --data "$work/$source" "${columns[@]}" "${fit[@]}" \
      --csv "$work/many.csv" --save-rows "$work/many_rows.csv" > "$work/many.txt"
    if ! diff <(without_seconds "$work/one.csv") <(without_seconds "$work/many.csv") > "$work/diff.txt"; then
      echo "FAIL: $source on $ranks processes differs from one process:"; head -5 "$work/diff.txt"; exit 1
    fi
    cmp -s "$work/one_rows.csv" "$work/many_rows.csv" ||
      { echo "FAIL: the rows $ranks processes saved from $source differ from one process's"; exit 1; }
  done
  echo "ok: $source on 1, 2 and 3 processes gives the bits and the saved rows of one"
done

# The rows saved in memory are those of a streamed fit.
"$single" --data "$work/data.csv" "${columns[@]}" "${fit[@]}" --save-rows "$work/memory_rows.csv" > /dev/null
cmp -s "$work/one_rows.csv" "$work/memory_rows.csv" ||
  { echo "FAIL: the rows saved in memory differ from those saved streaming"; exit 1; }
echo "ok: the rows saved in memory are those saved streaming and across processes"

# The binomial family: the methods that stream serving it, 3 processes of 1 thread.
binomial=(--data "$work/data.csv" --response b --use x1,x2,x3 --missing drop --family binomial --k 800 --seed 3)
serving=$("$single" "${binomial[@]}" --stream --methods LCC 2>&1 >/dev/null |
          sed -n 's/.*the methods that stream are //p' | tr -d ' ' || true)
[ -n "$serving" ] || { echo "FAIL: one process names no method that streams a binomial fit"; exit 1; }
# The rare-event methods need fewer ones than k; these rows are half ones.
serving=$(printf '%s\n' "$serving" | tr ',' '\n' | grep -v '^RARE_' | paste -sd, -)
binomial+=(--methods "$serving")
"$single" "${binomial[@]}" --stream --threads 3 --csv "$work/one.csv" > /dev/null
"$mpiexec" "${flags[@]}" -n 3 "$mpi" "${binomial[@]}" --threads 1 --csv "$work/many.csv" > /dev/null
if ! diff <(without_seconds "$work/one.csv") <(without_seconds "$work/many.csv") > "$work/diff.txt"; then
  echo "FAIL: the binomial fits of 3 processes differ from one process's:"; head -5 "$work/diff.txt"; exit 1
fi
grep -q ',binomial,' "$work/many.csv" || { echo "FAIL: the CSV does not name binomial"; exit 1; }

# Rows sorted by their class: the first process's share holds zeros only, which the
# processes together fit as one process does.
{ head -1 "$work/data.csv"; tail -n +2 "$work/data.csv" | sort -t, -k2,2n -s; } > "$work/sorted.csv"
sorted=(--data "$work/sorted.csv" --response b --use x1,x3 --family binomial --methods full --seed 3)
"$single" "${sorted[@]}" --stream --csv "$work/one.csv" > /dev/null ||
  { echo "FAIL: one process does not fit the sorted file"; exit 1; }
"$mpiexec" "${flags[@]}" -n 3 "$mpi" "${sorted[@]}" --threads 1 --csv "$work/many.csv" > /dev/null ||
  { echo "FAIL: 3 processes do not fit the file sorted by its class"; exit 1; }
cmp -s <(without_seconds "$work/one.csv") <(without_seconds "$work/many.csv") ||
  { echo "FAIL: the sorted file's fits of 3 processes differ from one process's"; exit 1; }
echo "ok: binomial fits on 3 processes give the bits of one"

# A bad line in the last process's share: one message naming rank 2 and the line.
awk 'NR == 160000 { sub(/^[^,]*/, "oops") } { print }' "$work/data.csv" > "$work/bad.csv"
status=0
"$single" --data "$work/bad.csv" "${columns[@]}" "${fit[@]}" --stream > /dev/null 2> "$work/one.err" || status=$?
[ "$status" -eq 1 ] || { echo "FAIL: one process exits with $status on a bad line"; exit 1; }
echo "an earlier file" > "$work/earlier.csv"
cp "$work/earlier.csv" "$work/earlier.kept"
status=0
"$mpiexec" "${flags[@]}" -n 3 "$mpi" --data "$work/bad.csv" "${columns[@]}" "${fit[@]}" --csv "$work/earlier.csv" \
  > "$work/bad.txt" 2> "$work/bad.err" || status=$?
[ "$status" -eq 1 ] || { echo "FAIL: exit status $status, not 1"; cat "$work/bad.err"; exit 1; }
cmp -s "$work/earlier.csv" "$work/earlier.kept" || { echo "FAIL: the failed fit changed the earlier CSV"; exit 1; }
[ -z "$(find "$work" -name '*.partial-*')" ] || { echo "FAIL: the failed fit left a partial file"; exit 1; }
message=$(grep '^subsample_fit: ' "$work/bad.err" || true)
[ "$(printf '%s\n' "$message" | grep -c .)" -eq 1 ] || { echo "FAIL: not one message:"; cat "$work/bad.err"; exit 1; }
expected=$(sed 's/^subsample_fit: /subsample_fit: rank 2: /' "$work/one.err")
[ "$message" = "$expected" ] || { echo "FAIL: the message is not one process's named by rank 2: $message"; exit 1; }
echo "ok: $message"

# A CSV that is a part of the data: refused, with status 2, before anything is read.
status=0
"$mpiexec" "${flags[@]}" -n 3 "$mpi" --data "$work/parts" "${columns[@]}" "${fit[@]}" --csv "$work/parts/part-001.csv" \
  > /dev/null 2> "$work/refused.err" || status=$?
[ "$status" -eq 2 ] && grep -q 'the same file as .*part-001.csv, which --data reads' "$work/refused.err" ||
  { echo "FAIL: a CSV over a part gave status $status:"; cat "$work/refused.err"; exit 1; }
echo "ok: $(head -1 "$work/refused.err")"

# Bad options: refused once, with one process's message and status.
status=0
"$mpiexec" "${flags[@]}" -n 3 "$mpi" --data "$work/data.csv" "${columns[@]}" --methods full,VDA \
  > /dev/null 2> "$work/refused.err" || status=$?
one_status=0
"$single" --data "$work/data.csv" "${columns[@]}" --methods full,VDA --stream > /dev/null 2> "$work/one_refused.err" || one_status=$?
[ "$status" -eq "$one_status" ] && [ "$one_status" -ne 0 ] || { echo "FAIL: status $status, one process's $one_status"; exit 1; }
[ "$(grep -c '^subsample_fit: ' "$work/refused.err")" -eq 1 ] || { echo "FAIL: not one message:"; cat "$work/refused.err"; exit 1; }
echo "ok: $(cat "$work/refused.err")"
