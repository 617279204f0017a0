#!/usr/bin/env bash
# Runs the research volume readers' fuzz target (atheris) for SECONDS and fails on any
# exception other than a one-line VolumeInputError, a crash, a timeout or more than 1 GiB.
#   tests/fuzz/run_volume_files.sh SECONDS [BUILD]
# BUILD (default build/fuzz) holds seeds/, corpus/ and artifacts/ of volume_files, as run.sh's
# targets do. FUZZ_TIMEOUT: seconds one input may take (default 5).
set -uo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-60}
build=${2:-build/fuzz}
python=${PYTHON:-.venv/bin/python}
seeds=$build/seeds/volume_files
corpus=$build/corpus/volume_files
artifacts=$build/artifacts/volume_files
log=$build/logs/volume_files.log
mkdir -p "$corpus" "$artifacts" "$build/logs"
PYTHONPATH=$PWD "$python" tests/fuzz/fuzz_volume_files.py --seeds "$seeds" || exit 1

echo "--- fuzz_volume_files for ${seconds} s (log: $log)"
PYTHONPATH=$PWD "$python" tests/fuzz/fuzz_volume_files.py -max_total_time="$seconds" \
  -timeout="${FUZZ_TIMEOUT:-5}" -rss_limit_mb=1024 -malloc_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" ${FUZZ_ARGS:-} "$corpus" "$seeds" >"$log" 2>&1
status=$?
runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
if [ "$status" -eq 0 ]; then
  echo "volume_files ${runs:-?} executions: ok"
else
  grep -v -E '^#[0-9]+\s|^INFO: |^MS: |^base unit: |^0x|^\\x' "$log" | tail -40
  echo "volume_files failed, input: $(grep -o 'Test unit written to .*' "$log" | tail -1 | cut -d' ' -f5)"
fi
exit $status
