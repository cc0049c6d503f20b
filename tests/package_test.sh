#!/usr/bin/env bash
# Checks what installing quevis puts where, in one of two ways:
#   deb      builds the Debian package from the build tree's CPack
#            configuration, checks its control fields and file list, and
#            unpacks it into a scratch root;
#   install  runs `cmake --install` of the build tree into a scratch prefix;
#   manual   formats the manual page with groff, which must warn of nothing,
#            and checks that it fits an 80-column terminal.
# For deb and install the program, its manual page and the example configuration must
# be in their places, and the installed program must report the version.
#
# usage: package_test.sh deb|install|manual BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail

mode=$1 build=$2 source=$3 version=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Checks the three installed files under prefix, whose data folder is share.
check_installed() {
  local prefix=$1
  local program=$prefix/bin/quevis
  local manual=$prefix/share/man/man1/quevis.1
  local example=$prefix/share/doc/quevis/QUEVIS.CFG.example

  [ -f "$program" ] && [ -x "$program" ] || fail "no executable $program"
  [ -f "$manual" ] || fail "no manual page $manual"
  grep -q "^\.TH QUEVIS 1 .* \"quevis $version\"" "$manual" ||
    fail "the manual page's .TH line does not name quevis $version"
  cmp -s "$manual" "$source/doc/quevis.1" || fail "$manual differs from doc/quevis.1"
  [ -f "$example" ] || fail "no example configuration $example"
  cmp -s "$example" "$source/doc/QUEVIS.CFG.example" ||
    fail "$example differs from doc/QUEVIS.CFG.example"
  echo "ok: program, manual page and example configuration under $prefix"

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
    packages=("$scratch"/out/quevis_"$version"_*.deb)
    [ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] ||
      fail "expected one quevis_${version}_ARCH.deb, found: $(ls "$scratch/out")"
    deb=${packages[0]}
    [ "$(basename "$deb")" = "quevis_${version}_$(dpkg --print-architecture).deb" ] ||
      fail "package file name $(basename "$deb")"

    field() { dpkg-deb --field "$deb" "$1"; }
    [ "$(field Package)" = quevis ] || fail "Package: $(field Package)"
    [ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
    [ "$(field Section)" = utils ] || fail "Section: $(field Section)"
    [ -n "$(field Maintainer)" ] || fail "no Maintainer"
    [ -n "$(field Description | head -n 1)" ] || fail "no Description synopsis"
    # Long description lines carry the one space of a continuation line.
    ! field Description | tail -n +2 | grep -q '^  \|^[^ ]' ||
      fail "Description lines are indented wrongly:
$(field Description)"
    depends=$(field Depends)
    depended=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
    # dpkg-shlibdeps names the package of every library the program links;
    # the C library is always among them.
    grep -qx libc6 <<<"$depended" || fail "Depends lacks libc6: $depends"
    echo "ok: control fields (Depends: $depends)"

    # Exactly the three files and the folders that hold them; nothing of
    # the tests, the tools or the static library.
    listed=$(dpkg-deb --contents "$deb" | awk '{print $6}' | grep -v '/$' | sort)
    expected=$(printf '%s\n' ./usr/bin/quevis ./usr/share/doc/quevis/QUEVIS.CFG.example \
      ./usr/share/man/man1/quevis.1)
    [ "$listed" = "$expected" ] || fail "package files:
$listed
expected:
$expected"
    echo "ok: package holds exactly the three files"

    dpkg-deb --extract "$deb" "$scratch/root"
    check_installed "$scratch/root/usr"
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
