#!/usr/bin/env bash
# Makes a demo BBS folder under the build folder and runs quevis there.
set -euo pipefail
build=${1:-build}
demo="$build/demo"
mkdir -p "$demo"
cd "$demo"
"../quevis"
