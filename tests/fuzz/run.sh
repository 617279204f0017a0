#!/usr/bin/env bash
# Runs each fuzz target for a while and fails on any crash, leak, timeout or
# allocation over 1 GiB.
#   tests/fuzz/run.sh BUILD SECONDS TARGET...
# BUILD is the ZENDRAL_FUZZ build tree. Under it: seeds/<target> (written here by
# make_seeds), corpus/<target> (what the fuzzer found interesting; kept between runs),
# artifacts/<target> (the inputs that failed) and logs/<target>.log.
# Environment:
#   FUZZ_TIMEOUT     seconds one input may take (default 5)
#   FUZZ_KEEP_GOING  1: go on after a failure (libFuzzer's fork mode) to collect every
#                    failing input of the run; the run still fails at the end
#   FUZZ_ARGS        more libFuzzer flags, e.g. -seed=1
set -uo pipefail
cd "$(dirname "$0")/../.."

build=$1
seconds=$2
shift 2
timeout=${FUZZ_TIMEOUT:-5}
fuzz_dir=tests/fuzz

"$build/tests/fuzz/make_seeds" "$build/seeds" pyzendral/presets || exit 1
mkdir -p "$build/logs" "$build/tmp"

dictionary() {
  case $1 in
    dicom | dicom_series) echo "-dict=$fuzz_dir/dicom.dict" ;;
    transfer_function | scene_file) echo "-dict=$fuzz_dir/text_files.dict" ;;
  esac
}

# The kind of the first failure libFuzzer or a sanitizer reported in the log.
verdict() {
  local log=$1
  if grep -q "ERROR: libFuzzer: timeout" "$log"; then echo timeout
  elif grep -q "ERROR: libFuzzer: out-of-memory" "$log"; then echo "out of memory"
  elif grep -q "ERROR: LeakSanitizer" "$log"; then echo leak
  elif grep -q "ERROR: AddressSanitizer" "$log"; then
    echo "crash (ASan $(grep -m1 -o 'AddressSanitizer: [a-z-]*' "$log" | cut -d' ' -f2))"
  elif grep -q "runtime error:" "$log"; then echo "crash (UBSan)"
  elif grep -q "ERROR: libFuzzer: deadly signal" "$log"; then echo "crash (signal)"
  else echo "failed"
  fi
}

flags=(-max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=1024 -malloc_limit_mb=1024 -print_final_stats=1)
if [ "${FUZZ_KEEP_GOING:-0}" = 1 ]; then
  flags+=(-fork=1 -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1)
fi
# Readable stacks from the sanitizers.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && command -v llvm-symbolizer >/dev/null; then
  export ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer)
fi

summary=()
failed=0
for target in "$@"; do
  binary=$build/tests/fuzz/fuzz_$target
  corpus=$build/corpus/$target
  artifacts=$build/artifacts/$target
  log=$build/logs/$target.log
  mkdir -p "$corpus" "$artifacts"
  echo "--- fuzz_$target for ${seconds} s (log: $log)"
  stamp=$build/logs/$target.start
  touch "$stamp"
  start=$EPOCHREALTIME
  # The scratch folders of crashed runs stay inside the build tree.
  TMPDIR=$build/tmp \
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    "$binary" "${flags[@]}" -artifact_prefix="$artifacts/" $(dictionary "$target") ${FUZZ_ARGS:-} \
      "$corpus" "$build/seeds/$target" >"$log" 2>&1
  status=$?
  elapsed=$(awk "BEGIN { print $EPOCHREALTIME - $start }")
  # Plain runs end with their stats; fork mode reports progress lines "#N: ...".
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  [ -n "$runs" ] || runs=$(grep -oE '^#[0-9]+:' "$log" | tail -1 | tr -d '#:')
  found=$(find "$artifacts" -type f -newer "$stamp" | wc -l)
  if [ "$status" -eq 0 ] && [ "$found" -eq 0 ]; then
    result=ok
  else
    failed=1
    if [ "${FUZZ_KEEP_GOING:-0}" = 1 ]; then
      result="$found failing inputs in $artifacts"
    else
      result="$(verdict "$log"), input: $(grep -o 'Test unit written to .*' "$log" | tail -1 | cut -d' ' -f5)"
      # The report without the fuzzer's progress lines.
      grep -v -E '^#[0-9]+\s|^INFO: |^MS: |^base unit: |^0x|^\\x' "$log" | tail -40
    fi
  fi
  summary+=("$(printf '%-20s %12s %9.1f  %s' "$target" "${runs:-?}" "$elapsed" "$result")")
done

printf '\n%-20s %12s %9s  %s\n' target executions seconds result
printf '%s\n' "${summary[@]}"
exit $failed
