#!/usr/bin/env bash
# Installs the Debian packages that building and testing quevis need.
# Runs apt-get only for what is missing, through sudo when not root.
set -euo pipefail

packages=(
  g++ cmake make pkg-config   # the build
  libgtest-dev                # the unit and integration tests
  libbenchmark-dev            # make bench
  strace                      # make bench: where one run's time goes
  libvterm-dev                # the pseudo-terminal test harness reads the screen through it
  clang                       # fuzz targets (libFuzzer)
  clang-format                # make test checks that the sources keep .clang-format
  util-linux                  # unshare, for the real-fault tests' private mounts
  dpkg-dev                    # make package (CPack's Debian generator uses dpkg-shlibdeps)
  groff-base                  # the manual page's test formats it
  lintian                     # the package test checks the .deb with it
  xfsprogs btrfs-progs        # make bench and the real-fault tests: XFS and btrfs images
  dosbox nasm                 # the DOS node test: nasm assembles a DOS node, DOSBox runs it
  bindfs fuse3                # the live-writer test on a FUSE view with a page cache of its own
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

# env keeps DEBIAN_FRONTEND through sudo, which resets the environment.
as_root=(env DEBIAN_FRONTEND=noninteractive)
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo "${as_root[@]}"); fi
echo "installing: ${missing[*]}"
# Another apt (an unattended upgrade just after boot) may hold the lists'
# lock for a while: apt-get update fails at once then, so it is tried again;
# apt-get install waits for the dpkg lock itself.
for attempt in 1 2 3 4 5 6 7 8 9 10; do
  if "${as_root[@]}" apt-get update -qq; then break; fi
  if [ "$attempt" -eq 10 ]; then
    echo "apt-get update kept failing" >&2
    exit 1
  fi
  echo "apt-get update failed (another apt running?); again in 30 s" >&2
  sleep 30
done
"${as_root[@]}" apt-get install -y -qq -o DPkg::Lock::Timeout=600 "${missing[@]}"
