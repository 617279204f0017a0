#!/usr/bin/env bash
# Runs an atheris fuzz target of the Python readers for SECONDS and fails on any exception other
# than a one-line VolumeInputError, a crash, a timeout or more than 1 GiB.
#   tests/fuzz/run_volume_files.sh SECONDS [BUILD [TARGET]]
# TARGET (default volume_files) names tests/fuzz/fuzz_TARGET.py: volume_files (NIfTI, NRRD,
# MetaImage) or dicom_files (the Python DICOM readers). BUILD (default build/fuzz) holds seeds/,
# corpus/ and artifacts/ of TARGET, as run.sh's targets do. FUZZ_TIMEOUT: seconds one input may
# take (default 5); FUZZ_ARGS: more libFuzzer flags.
set -uo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-60}
build=${2:-build/fuzz}
target=${3:-volume_files}
python=${PYTHON:-.venv/bin/python}
script=tests/fuzz/fuzz_$target.py
[ -f "$script" ] || { echo "no atheris target $script"; exit 2; }
seeds=$build/seeds/$target
corpus=$build/corpus/$target
artifacts=$build/artifacts/$target
log=$build/logs/$target.log
dictionary=()
[ "$target" = dicom_files ] && dictionary=(-dict=tests/fuzz/dicom.dict)
mkdir -p "$corpus" "$artifacts" "$build/logs"
PYTHONPATH=$PWD "$python" "$script" --seeds "$seeds" || exit 1

echo "--- fuzz_$target for ${seconds} s (log: $log)"
PYTHONPATH=$PWD "$python" "$script" -max_total_time="$seconds" \
  -timeout="${FUZZ_TIMEOUT:-5}" -rss_limit_mb=1024 -malloc_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "${dictionary[@]}" ${FUZZ_ARGS:-} "$corpus" "$seeds" >"$log" 2>&1
status=$?
runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
if [ "$status" -eq 0 ]; then
  echo "$target ${runs:-?} executions: ok"
else
  grep -v -E '^#[0-9]+\s|^INFO: |^MS: |^base unit: |^0x|^\\x' "$log" | tail -40
  echo "$target failed, input: $(grep -o 'Test unit written to .*' "$log" | tail -1 | cut -d' ' -f5)"
fi
exit $status
