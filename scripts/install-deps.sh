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
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
