#!/usr/bin/env bash
# Runs the benchmarks of a Release build folder and prints their figures.
#
# The whole runs go on the build folder's file system and, when run as root
# with mkfs.xfs and mkfs.btrfs installed, also on an XFS and a btrfs image
# of their own, loop-mounted under the build folder and removed at the end
# (a file system that cannot be had is skipped, with the reason). One table
# of every file system and size, and the table of the goals (each figure,
# its goal and the bench's floor beside it) close the figures.
#   QUEVIS_BENCH_FILE_SYSTEMS  which of "xfs btrfs" to make (default both;
#                              empty for the build folder's alone)
#   QUEVIS_BENCH_BEFORE        another build's quevis, measured against this
#                              one round by round (a further table)
#   QUEVIS_BENCH_QUICK         set: 32767 users only, a table in a minute or
#                              two rather than the full sitting
# Further arguments are the sizes, as whole_run_bench takes them.
set -euo pipefail
build=$(cd "${1:-build-release}" && pwd)
shift || true  # the rest: the sizes, as whole_run_bench takes them
if [ $# -eq 0 ] && [ -n "${QUEVIS_BENCH_QUICK:-}" ]; then set -- 32767; fi
work=$(mktemp -d "$build/quevis-bench.XXXXXX")
rows="$work/rows"
compared="$work/compared"
goals="$work/goals"
: >"$goals"
: >"$compared"
: >"$rows"
mounts=()
devices=()
mount_point=
reason=

cleanup() {
  for mount_point in "${mounts[@]}"; do umount "$mount_point" 2>/dev/null || true; done
  for device in "${devices[@]}"; do losetup -d "$device" 2>/dev/null || true; done
  rm -rf "$work" || true
}
trap cleanup EXIT

# The whole-run figures in one folder; their table rows kept.
whole_runs() {
  local folder=$1
  shift
  "$build/whole_run_bench" "$build/quevis" "$build/make_demo_users" "$folder" \
    "$@" | tee -a "$work/figures" | grep -v '^row \|^compare \|^goal '
  grep '^row ' "$work/figures" >>"$rows" || true
  grep '^goal ' "$work/figures" >>"$goals" || true
  grep '^compare ' "$work/figures" >>"$compared" || true
  : >"$work/figures"
}

# A loop-mounted image of type $1 under the work folder, at $mount_point;
# the reason in $reason when it cannot be had. Not run in a subshell, so
# that the cleanup knows what to take down.
make_image() {
  local type=$1 image="$work/$1.img" device
  mount_point="$work/$1"
  if [ "$(id -u)" -ne 0 ]; then reason="not root"; return 1; fi
  if ! command -v "mkfs.$type" >/dev/null; then
    reason="mkfs.$type is not installed"
    return 1
  fi
  # Room for a 400 MB user file six times over; sparse, so only what is
  # written takes space.
  truncate -s 4G "$image"
  if ! "mkfs.$type" -q "$image" >/dev/null 2>&1; then
    reason="mkfs.$type failed"
    return 1
  fi
  # Direct I/O keeps the image's writes out of a second page cache.
  if ! device=$(losetup -f --show --direct-io=on "$image" 2>/dev/null) &&
    ! device=$(losetup -f --show "$image" 2>&1); then
    reason="no loop device: $device"
    return 1
  fi
  devices+=("$device")
  mkdir -p "$mount_point"
  if ! reason=$(mount "$device" "$mount_point" 2>&1); then
    reason="the image cannot be mounted: $reason"
    return 1
  fi
  mounts+=("$mount_point")
}

echo "== on the build folder's file system"
mkdir -p "$work/here"
whole_runs "$work/here" "$@"

for type in ${QUEVIS_BENCH_FILE_SYSTEMS-xfs btrfs}; do
  echo
  echo "== on a loop-mounted $type image"
  if ! make_image "$type"; then
    echo "skipped: $reason"
    printf 'goal 4\theavy night / night after, %s\t%s\t-\tskipped\t-\t-\t-\t%s\n' \
      "$type" "$type" "$reason" >>"$goals"
    continue
  fi
  QUEVIS_BENCH_BRIEF=1 whole_runs "$mount_point" "$@"
done

echo
echo "One sitting; medians of pairs, each run against its own synced copy (dd conv=fsync)."
echo "floor: the guarantees' own writes (backup synced, the same level bytes changed and synced, the bulletins written and synced)."
echo "stages (one traced run, ms): backup = copy or clone + its sync + rename + folder sync."
printf '%-6s %8s %9s %11s %9s %11s %8s | %7s %9s %9s\n' \
  "fs" "users" "run/copy" "floor/copy" "run/floor" "after/copy" "peak MB" \
  "backup" "user sync" "bulletins"
while read -r _ fs users ratio floor over after peak backup user_sync bulletins; do
  printf '%-6s %8s %9s %11s %9s %11s %8s | %7s %9s %9s\n' \
    "$fs" "$users" "$ratio" "$floor" "$over" "$after" "$peak" \
    "$backup" "$user_sync" "$bulletins"
done <"$rows"

# The goals: every figure with its goal and floor, in the goals' order, each
# file system and size as it was measured.
echo
echo "The goals, each figure a ratio (or a size, or CPU time) measured in this sitting:"
printf '%-46s %-6s %8s %9s %9s %7s %-7s %s\n' "figure" "fs" "users" \
  "measured" "goal" "floor" "" "note"
sort -t "$(printf '\t')" -k1.6,1n -s "$goals" |
  while IFS="$(printf '\t')" read -r _ figure fs users measured goal floor verdict note; do
    printf '%-46s %-6s %8s %9s %9s %7s %-7s %s\n' "$figure" "$fs" "$users" \
      "$measured" "$goal" "$floor" "$verdict" "$note"
  done

if [ -s "$compared" ]; then
  echo
  echo "Against QUEVIS_BENCH_BEFORE, interleaved round by round (before -> this build):"
  printf '%-6s %8s %14s %14s %14s\n' "fs" "users" "run/copy" "run/floor" "after/copy"
  while read -r _ fs users copy_was copy_now floor_was floor_now after_was after_now; do
    printf '%-6s %8s %14s %14s %14s\n' "$fs" "$users" "$copy_was -> $copy_now" \
      "$floor_was -> $floor_now" "$after_was -> $after_now"
  done <"$compared"
fi

echo
"$build/micro_bench" --benchmark_min_time=0.2
