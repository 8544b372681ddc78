#!/usr/bin/env bash
# The delimited reader beside its peers on reader_bench's file (4,000,000 rows of 9
# numbers, comma-separated with a header) and its .gz, warm cache: each figure is the
# median of RUNS reads (default 5; pandas 3) timed inside the reading program.
#   ours:   reader_bench --read-once on one and on all threads, and its peak memory
#   R:      data.table::fread with setDTthreads(1) and with all threads
#   Python: pandas.read_csv (/usr/bin/python3)
#   gzip -dc FILE.gz > /dev/null
# A peer that is not installed is skipped with a word.
# Usage: bench/reader/peers.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
runs=${RUNS:-5}
bench="$build/reader_bench"
[ -x "$bench" ] || { echo "peers.sh: $bench not found; build with Google Benchmark installed" >&2; exit 1; }
{ read -r csv; read -r gz; } < <("$bench" --make-data)
threads=$(nproc)
cat "$csv" "$gz" > /dev/null  # into the page cache

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
gbps() { awk -v b="$(stat -c %s "$csv")" -v s="$1" 'BEGIN { printf "%.2f", b / s / 1e9 }'; }
row() { printf '%-40s %9.3f s %7s GB/s\n' "$1" "$2" "$(gbps "$2")"; }

echo "file: $csv ($(stat -c %s "$csv") bytes), $threads threads"
ours() {  # threads, path
  for _ in $(seq "$runs"); do "$bench" --read-once "$2" "$1" | sed 's/.* in \([0-9.]*\) s;.*/\1/'; done | median
}
row "ours, 1 thread" "$(ours 1 "$csv")"
row "ours, $threads threads" "$(ours "$threads" "$csv")"
row "ours, .gz, $threads threads" "$(ours "$threads" "$gz")"
if [ -x /usr/bin/time ]; then
  for t in 1 "$threads"; do
    peak=$(/usr/bin/time -v "$bench" --read-once "$csv" "$t" 2>&1 | awk '/Maximum resident/ { print $NF }')
    echo "ours, $t threads: peak resident memory $((peak / 1024)) MiB (/usr/bin/time -v); the data set is 275 MiB"
  done
fi

if command -v Rscript > /dev/null && Rscript -e 'library(data.table)' > /dev/null 2>&1; then
  for t in 1 0; do
    s=$(Rscript -e "suppressMessages(library(data.table)); setDTthreads($t); f <- '$csv'; invisible(fread(f));
          cat(median(replicate($runs, system.time(fread(f))[['elapsed']])))")
    row "data.table::fread, $([ "$t" = 1 ] && echo "1 thread" || echo "all threads")" "$s"
  done
else
  echo "data.table::fread: skipped (no Rscript with data.table)"
fi

if /usr/bin/python3 -c 'import pandas' > /dev/null 2>&1; then
  s=$(/usr/bin/python3 - "$csv" << 'EOF'
import statistics, sys, time
import pandas
times = []
for _ in range(3):
    start = time.perf_counter()
    pandas.read_csv(sys.argv[1])
    times.append(time.perf_counter() - start)
print(statistics.median(times))
EOF
)
  row "pandas.read_csv" "$s"
else
  echo "pandas.read_csv: skipped (no pandas for /usr/bin/python3)"
fi

if command -v gzip > /dev/null; then
  s=$(for _ in $(seq "$runs"); do
        start=$(date +%s.%N); gzip -dc "$gz" > /dev/null; end=$(date +%s.%N)
        awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
      done | median)
  row "gzip -dc FILE.gz > /dev/null" "$s"
else
  echo "gzip: skipped (not installed)"
fi
