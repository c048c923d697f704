#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each with its seed corpus: fuzz/run.sh BUILD_DIR [SECONDS] [NAME...]
set -euo pipefail
build=${1:?build dir}; secs=${2:-60}; shift 2 || true
here=$(cd "$(dirname "$0")" && pwd)
names=("$@")
if ((${#names[@]} == 0)); then
  for f in "$build"/bin/fuzz_*; do names+=("$(basename "$f" | sed 's/^fuzz_//')"); done
fi
for n in "${names[@]}"; do
  work="$here/corpus-work/$n"; mkdir -p "$work"
  seeds=(); [[ -d "$here/corpus/$n" ]] && seeds=("$here/corpus/$n")
  echo "== $n (${secs}s)"
  "$build/bin/fuzz_$n" -max_total_time="$secs" -print_final_stats=1 "$work" "${seeds[@]}" 2>&1 | grep -E 'stat::number_of_executed_units|ERROR|SUMMARY|Done' || true
done
