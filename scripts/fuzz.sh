#!/usr/bin/env bash
# Runs every fuzzing harness of fuzz/ (built by scripts/sanitize.sh with ASan and UBSan): first
# over its seed corpus (fuzz/corpus/<harness>/, every input once), then for SECONDS more seconds
# (default 60) of new inputs. New inputs go to a scratch folder, not into the repository; a crash,
# a sanitizer report, a leak or a hang (over 10 s for one input) is a finding: the input is kept in
# $dir/fuzz-findings/ and the script fails.
# Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
dir=${QEL_ASAN_DIR:-build-asan}
bash scripts/sanitize.sh configure
harnesses=$(cd fuzz && ls *_fuzz.cpp | sed 's/\.cpp$//')
cmake --build "$dir" -j2 --target $harnesses
findings=$dir/fuzz-findings
mkdir -p "$findings"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
for harness in "$dir"/fuzz/*_fuzz; do
  name=$(basename "$harness" _fuzz)
  corpus=fuzz/corpus/$name
  scratch=$(mktemp -d)
  opts=(-timeout=10 -rss_limit_mb=2048 -max_len=65536 -artifact_prefix="$findings/$name-" -print_final_stats=0)
  echo "== $name: corpus"
  if ! "$harness" "${opts[@]}" -runs=0 "$corpus" >"$scratch.log" 2>&1; then
    tail -40 "$scratch.log"; failed+=("$name (corpus)")
  elif [ "$seconds" -gt 0 ]; then
    echo "== $name: $seconds s"
    if ! "$harness" "${opts[@]}" -max_total_time="$seconds" "$scratch" "$corpus" >"$scratch.log" 2>&1; then
      tail -40 "$scratch.log"; failed+=("$name")
    fi
  fi
  rm -rf "$scratch" "$scratch.log"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "findings: ${failed[*]} (inputs in $findings)" >&2
  exit 1
fi
echo "no findings"
