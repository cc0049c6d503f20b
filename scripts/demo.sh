#!/usr/bin/env bash
# Makes a demo BBS folder under the build folder, runs quevis there, and
# shows what it wrote.
set -euo pipefail
build=${1:-build}
demo="$build/demo"
rm -rf "$demo"
"$build/make_demo_users" "$demo" 3000 1989
quevis=$(cd "$build" && pwd)/quevis
status=0
(cd "$demo" && "$quevis") || status=$?
echo
echo "quevis exited with status $status. The demo folder $demo now holds:"
ls -l "$demo"
bulletin="$demo/BLT3"
if [ -f "$bulletin" ]; then
  echo
  echo "The plain bulletin (code page 437, shown as UTF-8), first 20 lines:"
  iconv -f CP437 -t UTF-8 "$bulletin" | tr -d '\r' | sed -n '1,20p'
  echo
  echo "The colour bulletin, first 12 lines:"
  iconv -f CP437 -t UTF-8 "${bulletin}G" | tr -d '\r' | sed -n '1,12p'
  printf '\033[0m\n'
fi
exit "$status"
