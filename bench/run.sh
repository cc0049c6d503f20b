#!/usr/bin/env bash
# Runs the benchmarks of a Release build folder and prints their figures.
set -euo pipefail
build=${1:-build-release}
work=$(mktemp -d "${TMPDIR:-/tmp}/quevis-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/whole_run_bench" "$build/quevis" "$build/make_demo_users" "$work"
"$build/micro_bench" --benchmark_min_time=0.2
