#!/usr/bin/env bash
# Checks what installing quevis puts where, in one of two ways:
#   deb      builds the Debian package from the build tree's CPack
#            configuration, checks its control fields and file list, runs
#            lintian on it (no error, no warning), unpacks it into a scratch
#            root and checks its systemd units with systemd-analyze verify
#            where that command exists;
#   install  runs `cmake --install` of the build tree into a scratch prefix;
#   manual   formats the manual page with groff, which must warn of nothing,
#            and checks that it fits an 80-column terminal.
# For deb and install the program, its compressed manual page, the example
# configuration, the copyright file, the changelog, the cron.d example and the
# systemd units must be in their places, and the installed program must report
# the version.
#
# usage: package_test.sh deb|install|manual BUILD_DIR SOURCE_DIR VERSION DEBIAN_VERSION
set -euo pipefail

mode=$1 build=$2 source=$3 version=$4 debian_version=$5
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# A gzip file as Debian wants it: maximum compression, and no file name and
# no time stamp in its header (gzip -9n), so that it is reproducible.
check_gzip_9n() {
  local file=$1 header
  [ -f "$file" ] || fail "no $file"
  gzip -t "$file" || fail "$file is not a whole gzip file"
  header=$(od -An -tx1 -N9 "$file" | tr -d ' \n')
  # ID, CM=8, FLG=0 (no name), MTIME=0, XFL=2 (maximum compression)
  [ "$header" = 1f8b08000000000002 ] || fail "$file header $header is not gzip -9n's"
}

# A failed night reaches the sysop: quevis.service names the failure unit,
# and that unit's command, run as systemd would run it for quevis.service
# (with systemctl, journalctl and sendmail stood in for), mails the failed
# invocation's journal lines to the address set in its environment.
check_failure_mail() {
  local units=$1 command stubs=$scratch/stubs mail=$scratch/mail
  grep -qx 'OnFailure=quevis-failure@%n.service' "$units/quevis.service" ||
    fail "quevis.service does not name quevis-failure@%n.service in OnFailure="
  grep -qx 'Environment=QUEVIS_MAILTO=root' "$units/quevis-failure@.service" ||
    fail "quevis-failure@.service does not mail root unless told"
  command=$(sed -n 's/^ExecStart=//p' "$units/quevis-failure@.service")
  [ -n "$command" ] || fail "quevis-failure@.service has no ExecStart="
  # systemd's escapes undone: $$ is $, %i the failed unit's name.
  command=${command//'$$'/'$'}
  command=${command//'%i'/quevis.service}
  mkdir -p "$stubs"
  cat >"$stubs/systemctl" <<'STUB'
#!/bin/sh
case "$*" in
  *InvocationID*) echo 0123abcd ;;
  *) echo Result=exit-code; echo ExecMainStatus=1 ;;
esac
STUB
  printf '#!/bin/sh\necho "journalctl $*"\n' >"$stubs/journalctl"
  printf '#!/bin/sh\n[ "$*" = -t ] && cat >"%s"\n' "$mail" >"$stubs/sendmail"
  chmod +x "$stubs"/*
  (export PATH="$stubs:$PATH" QUEVIS_MAILTO=sysop@example.org; eval "$command") ||
    fail "the failure unit's command failed: $command"
  [ -f "$mail" ] || fail "the failure unit sent no mail"
  grep -qx 'To: sysop@example.org' "$mail" &&
    grep -q '^Subject: quevis.service failed on ' "$mail" &&
    grep -qx 'ExecMainStatus=1' "$mail" &&
    grep -q '^journalctl .*_SYSTEMD_INVOCATION_ID=0123abcd$' "$mail" ||
    fail "the failure mail is not the failed run's lines to the address set:
$(cat "$mail")"
  rm -rf "$stubs" "$mail"
  echo "ok: a failed night mails its journal lines to QUEVIS_MAILTO"
}

# Checks the installed files under prefix, whose data folder is share.
check_installed() {
  local prefix=$1
  local program=$prefix/bin/quevis
  local manual=$prefix/share/man/man1/quevis.1.gz
  local doc=$prefix/share/doc/quevis
  local units=$prefix/lib/systemd/system

  [ -f "$program" ] && [ -x "$program" ] || fail "no executable $program"
  check_gzip_9n "$manual"
  gzip -dc "$manual" | cmp -s - "$source/doc/quevis.1" ||
    fail "$manual is not doc/quevis.1 compressed"
  grep -q "^\.TH QUEVIS 1 .* \"quevis $version\"" "$source/doc/quevis.1" ||
    fail "the manual page's .TH line does not name quevis $version"
  for pair in QUEVIS.CFG.example=doc/QUEVIS.CFG.example copyright=packaging/copyright \
      examples/quevis.cron=packaging/quevis.cron README=doc/README.package; do
    cmp -s "$doc/${pair%%=*}" "$source/${pair#*=}" ||
      fail "$doc/${pair%%=*} is missing or differs from ${pair#*=}"
  done
  check_gzip_9n "$doc/changelog.Debian.gz"
  [ "$(gzip -dc "$doc/changelog.Debian.gz" | head -n 1)" = \
    "quevis ($debian_version) unstable; urgency=medium" ] ||
    fail "the changelog's first entry is not $debian_version"
  for unit in quevis.service quevis.timer quevis-failure@.service; do
    cmp -s "$units/$unit" "$source/packaging/$unit" ||
      fail "$units/$unit is missing or differs from packaging/$unit"
  done
  check_failure_mail "$units"
  # Installed, never enabled: no [Install] section may name the service
  # itself, and nothing links it into a target.
  ! grep -q '^\[Install\]' "$units/quevis.service" ||
    fail "quevis.service has an [Install] section"
  grep -q '^ExecStart=/usr/bin/quevis --moves --strict --max-moves 10%% -c ' \
    "$units/quevis.service" ||
    fail "quevis.service does not run quevis with -q --strict --max-moves 10% -c"
  # The cron line is silent on a good night (-qq) and lists the moves of
  # any other (--moves).
  grep -q '^30 3 \* \* \* bbs cd /srv/bbs && quevis --moves -qq --strict --max-moves 10\\% -c ' \
    "$doc/examples/quevis.cron" ||
    fail "the cron line does not run quevis --moves -qq --strict --max-moves 10% -c"
  echo "ok: program, manual page, documentation and units under $prefix"

  # Run from an empty folder with an empty PATH, so that a program that
  # ignored the option could find no QUEVIS.CFG to act on.
  local shown status=0
  mkdir "$scratch/empty"
  shown=$(cd "$scratch/empty" && PATH= "$program" --version </dev/null 2>&1) || status=$?
  [ "$status" -eq 0 ] || fail "$program --version exited with $status: $shown"
  [ "$shown" = "quevis $version" ] ||
    fail "$program --version printed '$shown', expected 'quevis $version'"
  [ -z "$(ls -A "$scratch/empty")" ] || fail "--version wrote files"
  echo "ok: $program --version prints quevis $version"
}

case $mode in
  deb)
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
      { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
    packages=("$scratch"/out/quevis_"$debian_version"_*.deb)
    [ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] ||
      fail "expected one quevis_${debian_version}_ARCH.deb, found: $(ls "$scratch/out")"
    deb=${packages[0]}
    [ "$(basename "$deb")" = "quevis_${debian_version}_$(dpkg --print-architecture).deb" ] ||
      fail "package file name $(basename "$deb")"

    field() { dpkg-deb --field "$deb" "$1"; }
    [ "$(field Package)" = quevis ] || fail "Package: $(field Package)"
    [ "$(field Version)" = "$debian_version" ] || fail "Version: $(field Version)"
    [ "$(field Section)" = utils ] || fail "Section: $(field Section)"
    [ -n "$(field Maintainer)" ] || fail "no Maintainer"
    [ -n "$(field Description | head -n 1)" ] || fail "no Description synopsis"
    # Long description lines carry the one space of a continuation line.
    ! field Description | tail -n +2 | grep -q '^  \|^[^ ]' ||
      fail "Description lines are indented wrongly:
$(field Description)"
    depends=$(field Depends)
    depended=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
    # dpkg-shlibdeps names the package of every library the program links:
    # the C library and the shared C++ runtime.
    grep -qx libc6 <<<"$depended" || fail "Depends lacks libc6: $depends"
    grep -qx 'libstdc++6' <<<"$depended" ||
      fail "Depends lacks libstdc++6: $depends"
    echo "ok: control fields (Depends: $depends)"

    # Exactly these files and the folders that hold them; nothing of the
    # tests, the tools or the static library, and no maintainer script (so
    # nothing enables the timer).
    listed=$(dpkg-deb --contents "$deb" | awk '{print $6}' | grep -v '/$' | sort)
    expected=$(printf '%s\n' ./usr/bin/quevis \
      ./usr/lib/systemd/system/quevis.service ./usr/lib/systemd/system/quevis.timer \
      ./usr/lib/systemd/system/quevis-failure@.service \
      ./usr/share/doc/quevis/QUEVIS.CFG.example ./usr/share/doc/quevis/README \
      ./usr/share/doc/quevis/changelog.Debian.gz \
      ./usr/share/doc/quevis/copyright ./usr/share/doc/quevis/examples/quevis.cron \
      ./usr/share/lintian/overrides/quevis ./usr/share/man/man1/quevis.1.gz | sort)
    [ "$listed" = "$expected" ] || fail "package files:
$listed
expected:
$expected"
    mkdir "$scratch/control"
    dpkg-deb --control "$deb" "$scratch/control"
    scripts=$(cd "$scratch/control" && ls | grep -vx 'control\|md5sums' || true)
    [ -z "$scripts" ] || fail "the package has maintainer scripts: $scripts"
    echo "ok: package holds exactly its files and no maintainer script"

    command -v lintian >/dev/null || fail "lintian is missing (scripts/install-deps.sh installs it)"
    lintian_out=$(lintian --pedantic --fail-on error,warning "$deb" 2>&1) ||
      fail "lintian: $lintian_out"
    ! grep -q '^[EW]: ' <<<"$lintian_out" || fail "lintian: $lintian_out"
    echo "ok: lintian reports no error and no warning"

    dpkg-deb --extract "$deb" "$scratch/root"
    check_installed "$scratch/root/usr"

    if command -v systemd-analyze >/dev/null; then
      # Verified as installed, except that the program is the scratch root's
      # and man finds the scratch root's manual page for Documentation=.
      mkdir "$scratch/units"
      for unit in quevis.service quevis.timer quevis-failure@.service; do
        sed "s|/usr/bin/quevis|$scratch/root/usr/bin/quevis|g" \
          "$scratch/root/usr/lib/systemd/system/$unit" >"$scratch/units/$unit"
      done
      man_option=()
      command -v man >/dev/null || man_option=(--man=no)
      verified=$(MANPATH=$scratch/root/usr/share/man systemd-analyze verify \
        "${man_option[@]}" "$scratch/units/quevis.service" "$scratch/units/quevis.timer" \
        "$scratch/units/quevis-failure@.service" 2>&1) ||
        fail "systemd-analyze verify: $verified"
      # It reports a key it cannot read and goes on: any word from it fails.
      [ -z "$verified" ] || fail "systemd-analyze verify: $verified"
      echo "ok: systemd-analyze verify accepts quevis.service, quevis.timer and quevis-failure@.service"
    else
      echo "note: no systemd-analyze here; the units were not verified"
    fi
    ;;
  install)
    cmake --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log" 2>&1 ||
      { cat "$scratch/install.log" >&2; fail "cmake --install failed"; }
    check_installed "$scratch/prefix"
    ;;
  manual)
    page=$source/doc/quevis.1
    warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1) || fail "groff failed: $warnings"
    [ -z "$warnings" ] || fail "groff warns about $page:
$warnings"
    # man's layout on an 80-column terminal: a line length of 78.
    groff -man -Tutf8 -rLL=78n -P-cbu "$page" >"$scratch/page.txt" 2>/dev/null
    widest=$(LC_ALL=C.UTF-8 wc -L <"$scratch/page.txt")
    [ "$widest" -le 80 ] || fail "a line of the formatted page is $widest columns:
$(LC_ALL=C.UTF-8 awk 'length > 80' "$scratch/page.txt")"
    echo "ok: the manual page formats without warnings, at most $widest columns"
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
