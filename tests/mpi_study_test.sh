#!/usr/bin/env bash
# The MPI build of subsample_study against the one-process program:
#   mpi_study_test.sh MPIEXEC MPI_PROGRAM ONE_PROCESS_PROGRAM WORK_FOLDER
# 1. mpirun -n 3 on a small seeded sweep writes the CSV of one process (time_s aside),
#    and so does mpirun -n 2 under --noise each, and binomial and Poisson studies
#    under --noise once and each on 2 and 3 processes.
# 2. A rank that runs out of memory in the second cell (its --memory-limit) ends the
#    run with one message naming it and exit status 1, and the first cell stays in the CSV.
# 3. Threads bound to fewer cores than --threads asks are named once, with --bind-to
#    none; unbound, nothing is said.
set -euo pipefail
mpiexec=$1 mpi=$2 single=$3 work=$4
rm -rf "$work" && mkdir -p "$work"
flags=(--oversubscribe)
[ "$(id -u)" = 0 ] && flags+=(--allow-run-as-root)
without_times() { sed 's/,[^,]*$//' "$1"; }

sweep=(--design t --rows 3000 --k 100,200 --reps 30 --seed 7 --threads 1)
"$single" "${sweep[@]}" --csv "$work/one.csv" > "$work/one.txt"
"$mpiexec" "${flags[@]}" -n 3 "$mpi" "${sweep[@]}" --csv "$work/three.csv" > "$work/three.txt"
if ! diff <(without_times "$work/one.csv") <(without_times "$work/three.csv") > "$work/diff.txt"; then
  echo "FAIL: the CSV of 3 processes differs from one process's:"; head -5 "$work/diff.txt"; exit 1
fi
[ "$(wc -l < "$work/one.csv")" -eq $((1 + 2 * 30 * 7)) ] || { echo "FAIL: the CSV has $(wc -l < "$work/one.csv") lines"; exit 1; }
echo "ok: 3 processes write the CSV of one"

# Fresh noise in every replication: the same on 2 processes of 2 threads as on one.
fresh=(--design t --rows 3000 --k 100,200 --reps 30 --seed 7 --noise each)
"$single" "${fresh[@]}" --threads 1 --csv "$work/one_each.csv" > /dev/null
"$mpiexec" "${flags[@]}" -n 2 "$mpi" "${fresh[@]}" --threads 2 --csv "$work/two_each.csv" > /dev/null
if ! diff <(without_times "$work/one_each.csv") <(without_times "$work/two_each.csv") > "$work/diff.txt"; then
  echo "FAIL: under --noise each the CSV of 2 processes differs from one process's:"; head -5 "$work/diff.txt"; exit 1
fi
echo "ok: under --noise each 2 processes write the CSV of one"

# Binomial and Poisson studies: the other ranks draw the responses of one process.
for case in "binomial each 3 1" "binomial once 2 2" "poisson each 2 2" "poisson once 3 1"; do
  read -r family noise ranks threads <<< "$case"
  glm=(--design normal --rows 3000 --predictors 3 --k 100,200 --reps 12 --seed 7 --family "$family" --noise "$noise")
  "$single" "${glm[@]}" --threads 1 --csv "$work/one_glm.csv" > /dev/null
  "$mpiexec" "${flags[@]}" -n "$ranks" "$mpi" "${glm[@]}" --threads "$threads" --csv "$work/many_glm.csv" > /dev/null
  if ! diff <(without_times "$work/one_glm.csv") <(without_times "$work/many_glm.csv") > "$work/diff.txt"; then
    echo "FAIL: $family under --noise $noise on $ranks processes differs from one process:"; head -5 "$work/diff.txt"; exit 1
  fi
  grep -q ",$family," "$work/one_glm.csv" || { echo "FAIL: the CSV does not name $family"; exit 1; }
done
echo "ok: binomial and Poisson studies on 2 and 3 processes write the CSV of one"

# Rank 2 may use 10 MB: enough for the first data set, not for the second (400000
# rows of 9 values, 29 MB).
failing=(--design normal --rows 20000,400000 --reps 3 --seed 7 --threads 1 --methods full,uniform --csv "$work/failed.csv")
status=0
"$mpiexec" "${flags[@]}" -n 2 "$mpi" "${failing[@]}" : -n 1 "$mpi" "${failing[@]}" --memory-limit 10000000 \
  > "$work/failed.txt" 2> "$work/failed.err" || status=$?
[ "$status" -eq 1 ] || { echo "FAIL: exit status $status, not 1"; cat "$work/failed.err"; exit 1; }
message=$(grep '^subsample_study: ' "$work/failed.err" || true)
[ "$(printf '%s\n' "$message" | grep -c .)" -eq 1 ] || { echo "FAIL: not one message:"; cat "$work/failed.err"; exit 1; }
case "$message" in
  *"rank 2: "*"out of memory"*) ;;
  *) echo "FAIL: the message does not name rank 2 and the reason: $message"; exit 1 ;;
esac
[ "$(grep -c '^20000,' "$work/failed.csv")" -eq $((3 * 2)) ] || { echo "FAIL: the first cell is not in the CSV"; exit 1; }
! grep -q '^400000,' "$work/failed.csv" || { echo "FAIL: the failed cell is in the CSV"; exit 1; }
echo "ok: $message"

binding=(--design normal --rows 4000 --reps 4 --seed 7 --threads 2 --methods full)
"$mpiexec" "${flags[@]}" --bind-to core -n 2 "$mpi" "${binding[@]}" > /dev/null 2> "$work/bound.err"
[ "$(grep -c -e '--bind-to none' "$work/bound.err")" -eq 1 ] || { echo "FAIL: bound threads not named once:"; cat "$work/bound.err"; exit 1; }
"$mpiexec" "${flags[@]}" --bind-to none -n 2 "$mpi" "${binding[@]}" > /dev/null 2> "$work/unbound.err"
! grep -q -e '--bind-to' "$work/unbound.err" || { echo "FAIL: unbound threads named:"; cat "$work/unbound.err"; exit 1; }
echo "ok: $(cat "$work/bound.err")"
