#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for the given number of
# seconds each (default 60) on a scratch copy of its seed corpus. Prints the
# executions per target; fails when a target crashes, leaks, runs out of time
# or memory on an input, or breaks one of its checks. The input that did it
# is kept and its path printed: copy it to fuzz/regressions/<target>/ so the
# unit tests replay it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
targets=(json_reader output config cli cache url executable release_signature)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

work=$(mktemp -d "${TMPDIR:-/tmp}/quillforge-fuzz.XXXXXX")
failed=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
  cp -R "fuzz/corpus/$t/." "$work/$t/corpus/"
  log="$work/$t/log"
  status=0
  "build/fuzz/fuzz/fuzz_$t" "$work/$t/corpus" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/$t/artifacts/" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ "$status" -eq 0 ]; then
    printf '%-12s %10s executions in %ss\n' "$t" "${runs:-?}" "$seconds"
  else
    printf '%-12s FAILED (exit %d) after %s executions\n' "$t" "$status" "${runs:-?}"
    grep -E 'ERROR|Check|SUMMARY|Test unit written' "$log" | head -n 20 || true
    echo "full log: $log"
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing failed: ${failed[*]} (inputs and logs kept in $work)"
  exit 1
fi
rm -rf "$work"
