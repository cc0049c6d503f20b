#!/usr/bin/env bash
# Runs each fuzz target for FUZZ_SECONDS (default 60) on a copy of its seed
# corpus, so new inputs stay in the build folder. A crash stops with its
# reproducer in BUILD/fuzz-findings/<target>/; to keep it as a regression
# case, copy the input into fuzz/corpus/<target>/.
set -euo pipefail

build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
source_dir=$(cd "$(dirname "$0")" && pwd)
status=0

for target in config journal number pass; do
  binary="$build/fuzz_$target"
  work="$build/fuzz-corpus/$target"
  findings="$build/fuzz-findings/$target"
  mkdir -p "$work" "$findings"
  cp -n "$source_dir/corpus/$target"/* "$work"/ 2>/dev/null || true
  echo "== fuzz_$target for ${seconds}s"
  if ! "$binary" -max_total_time="$seconds" -max_len=81920 -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$findings/" \
      "$work" "$source_dir/corpus/$target"; then
    echo "== fuzz_$target found a failure; inputs in $findings"
    status=1
  fi
done
exit $status
