#!/usr/bin/env bash
# Every program ends with status 1 and one message when its standard output cannot be
# written (here /dev/full), instead of reporting success with nothing written.
# Arguments: the data_analysis, subsample_study, subsample_fit and generate_data programs.
set -u
data_analysis=$1 subsample_study=$2 subsample_fit=$3 generate_data=$4
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
"$generate_data" --rows 500 --predictors 3 --seed 1 --out "$folder/data.txt" 2> /dev/null || exit 1

failed=0
check() {
  local name=$1
  shift
  "$@" > /dev/full 2> "$folder/err"
  local status=$?
  local message
  message=$(cat "$folder/err")
  if [ $status -ne 1 ] || [ "$message" != "$name: cannot write standard output" ]; then
    echo "FAIL: $* > /dev/full gave status $status and: $message"
    failed=1
  fi
}
# Help and version text are output like any other.
check data_analysis "$data_analysis" --help
check subsample_study "$subsample_study" --help
check subsample_study "$subsample_study" --version
check subsample_fit "$subsample_fit" --help
check generate_data "$generate_data" --help
check subsample_study "$subsample_study" --design normal --rows 2000 --predictors 3 --reps 2 --seed 1 --threads 1
check subsample_fit "$subsample_fit" --data "$folder/data.txt" --seed 1 --threads 1
exit $failed
