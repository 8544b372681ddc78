#!/usr/bin/env bash
# The streaming benchmark: a CSV of about 10 GB (57,000,000 rows of a response and 8
# predictors) made once under BUILD/bench-data, fitted by subsample_fit in passes under
# --memory-limit 1G, one method a run, from the page cache; each fit's passes, seconds,
# GB/s a pass and peak resident memory, against the reader's GB/s into memory and of a
# bare streamed pass on the same file and threads; then the cluster build on three
# processes of five threads against one process of fifteen, with the same bits.
#   bench/stream/stream_bench.sh [BUILD_DIR]      (STREAM_BENCH_ROWS=N for another size)
set -euo pipefail
build=${1:-build}
rows=${STREAM_BENCH_ROWS:-57000000}
threads=$(nproc)
data="$build/bench-data/stream-$rows.csv"
cmake --build "$build" --target stream_tool subsample_fit > /dev/null
mkdir -p "$build/bench-data"
if [ ! -f "$data" ]; then
  echo "stream_bench: making $data (once)" >&2
  "$build/stream_tool" make "$data" "$rows"
fi
bytes=$(stat -c %s "$data")
cat "$data" > /dev/null  # into the page cache
gb=$(awk -v b="$bytes" 'BEGIN { printf "%.2f", b / 1e9 }')
echo "file: $data, $rows rows, $gb GB; $threads threads"
"$build/stream_tool" read "$data" "$threads" | tee "$build/bench-data/stream-read.txt"
memory_read=$(awk '/in_memory_read_gb_s/ { print $2 }' "$build/bench-data/stream-read.txt")

printf '\n| method | passes | seconds | GB/s a pass | of the in-memory read | peak resident memory |\n'
printf '|---|---|---|---|---|---|\n'
for method in full uniform IBOSS OSMAC_A countsketch; do
  out=$(mktemp)
  /usr/bin/time -f "%e %M" -o "$out.time" "$build/subsample_fit" --data "$data" --methods "$method" --k 1000 \
    --seed 1 --threads "$threads" --memory-limit 1G --stream > "$out" 2> "$out.err" || { cat "$out.err" >&2; exit 1; }
  passes=$(grep -oE '[0-9]+ pass(es)? over the file' "$out" | grep -oE '^[0-9]+')
  read -r seconds peak_kb < "$out.time"
  awk -v m="$method" -v p="$passes" -v s="$seconds" -v b="$bytes" -v r="$memory_read" -v k="$peak_kb" 'BEGIN {
    rate = b * p / s / 1e9
    printf "| %s | %d | %.2f | %.2f | %.0f %% | %.0f MB |\n", m, p, s, rate, 100 * rate / r, k * 1024 / 1e6 }'
  rm -f "$out" "$out.time" "$out.err"
done

# The same rows as a directory of 32 .gz parts, each cut after the header (as split
# makes them), and as one zstd file: full's two passes, decompressed on the pass's
# threads, against the plain file's, with the same bits.
parts="$build/bench-data/stream-$rows-gz"
if [ ! -d "$parts" ]; then
  mkdir -p "$parts"
  split -n l/32 -d -a 2 --additional-suffix=.csv "$data" "$parts/part-"
  ls "$parts"/part-*.csv | xargs -P "$threads" -n 1 gzip
fi
zst="$data.zst"
if [ ! -f "$zst" ] && command -v zstd > /dev/null; then zstd -q -T0 -o "$zst" "$data"; fi
printf '\n| data | method | passes | seconds | peak resident memory | same bits as the plain file |\n'
printf '|---|---|---|---|---|---|\n'
plain=$(mktemp)
"$build/subsample_fit" --data "$data" --methods full --threads "$threads" --memory-limit 1G --stream --quiet \
  --csv "$plain.csv" > /dev/null
for source in "$parts" "$zst"; do
  [ -e "$source" ] || continue
  out=$(mktemp)
  /usr/bin/time -f "%e %M" -o "$out.time" "$build/subsample_fit" --data "$source" --methods full \
    --threads "$threads" --memory-limit 1G --stream --quiet --csv "$out.csv" > "$out" 2> "$out.err" ||
    { cat "$out.err" >&2; exit 1; }
  passes=$(grep -oE '[0-9]+ pass(es)? over the file' "$out" | grep -oE '^[0-9]+')
  read -r seconds peak_kb < "$out.time"
  same=$(cmp -s <(cut -d, -f1,2,3,5- "$plain.csv") <(cut -d, -f1,2,3,5- "$out.csv") && echo yes || echo no)
  awk -v d="$(basename "$source")" -v p="$passes" -v s="$seconds" -v k="$peak_kb" -v same="$same" 'BEGIN {
    printf "| %s | full | %d | %.2f | %.0f MB | %s |\n", d, p, s, k * 1024 / 1e6, same }'
  rm -f "$out" "$out.time" "$out.err" "$out.csv"
done
rm -f "$plain" "$plain.csv"

# Three processes of five threads against one of fifteen, where the cluster build is.
mpi="$build/mpi/subsample_fit"
if [ -x "$mpi" ] && command -v mpirun > /dev/null; then
  run_as_root=()
  [ "$(id -u)" = 0 ] && run_as_root=(--allow-run-as-root)
  printf '\n| processes x threads | method | seconds | same bits |\n|---|---|---|---|\n'
  for method in full OSMAC_A; do
    one=$(mktemp) three=$(mktemp)
    s1=$( { /usr/bin/time -f "%e" "$build/subsample_fit" --data "$data" --methods "$method" --k 1000 --seed 1 \
            --threads 15 --stream --csv "$one.csv" > /dev/null; } 2>&1 | tail -1)
    s3=$( { /usr/bin/time -f "%e" mpirun "${run_as_root[@]}" --oversubscribe -n 3 "$mpi" --data "$data" \
            --methods "$method" --k 1000 --seed 1 --threads 5 --csv "$three.csv" > /dev/null; } 2>&1 | tail -1)
    same=$(cmp -s <(cut -d, -f1,2,3,5- "$one.csv") <(cut -d, -f1,2,3,5- "$three.csv") && echo yes || echo no)
    echo "| 1 x 15 | $method | $s1 | |"
    echo "| 3 x 5 | $method | $s3 | $same |"
    rm -f "$one" "$three" "$one.csv" "$three.csv"
  done
fi
