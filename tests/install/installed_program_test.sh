#!/usr/bin/env bash
# Installs the built program into a temporary prefix and checks what a packager ships: the desktop
# entry, the theme icons, the AppStream record and licence, the command line of the installed
# program without a display, and the installed program running with its installed module.
# Usage: installed_program_test.sh BUILD_DIR (on a display and session bus of the test's own)
set -uo pipefail
build=$(cd "${1:?usage: installed_program_test.sh BUILD_DIR}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
program_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check() { local what=$1; shift; "$@" || fail "$what"; }

# The identity the build took from the framework text.
field() { sed -n "s/^    \"$1\": \"\(.*\)\",\?$/\1/p" "$source_dir/assets/config/framework.json"; }
identifier=$(field identifier)
product=$(field productName)
version=$(field version)
binary_name=$(field mainBinaryName)
[ -n "$identifier" ] && [ -n "$product" ] && [ -n "$version" ] || { echo "cannot read framework.json" >&2; exit 1; }

prefix="$work/prefix"
if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  echo "FAIL: cmake --install" >&2
  exit 1
fi
program="$prefix/bin/$binary_name"
check "the program is installed at $program" test -x "$program"
modules=$(find "$prefix" -path "*/$binary_name/webext/libvornwebext.so")
check "one web-process module is installed (found: $modules)" test "$(echo "$modules" | grep -c .)" -eq 1
checkers=$(find "$prefix" -path "*/$binary_name/vorn-password-check" -type f -perm -u+x)
check "the password-check program is installed beside the module (found: $checkers)" \
  test "$(echo "$checkers" | grep -c .)" -eq 1 -a "$(dirname "$checkers")" = "$(dirname "$(dirname "$modules")")"
"$checkers" </dev/null >/dev/null 2>&1
check "the password-check program runs (without arguments it exits 3)" test $? -eq 3

# The desktop entry.
entry="$prefix/share/applications/$identifier.desktop"
check "the desktop entry is $entry" test -f "$entry"
check "desktop-file-validate accepts the entry" desktop-file-validate "$entry"
entry_value() { sed -n "s/^$1=//p" "$entry"; }
check "Exec names the installed program" test "$(entry_value Exec)" = "$program"
check "Icon is the identifier" test "$(entry_value Icon)" = "$identifier"
check "StartupWMClass is the identifier" test "$(entry_value StartupWMClass)" = "$identifier"
check "the entry has categories" test -n "$(entry_value Categories)"

# The icons: a PNG of each usual size in the hicolor theme.
png_size() { od -An -j16 -N8 -tu1 "$1" | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }'; }
for size in 16 24 32 48 64 128 256 512; do
  icon="$prefix/share/icons/hicolor/${size}x${size}/apps/$identifier.png"
  if [ ! -f "$icon" ]; then fail "no icon $icon"; continue; fi
  check "$icon is a PNG" test "$(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a"
  check "$icon is ${size}x${size} (is $(png_size "$icon"))" test "$(png_size "$icon")" = "${size}x${size}"
done

check "the AppStream record validates" appstreamcli validate --no-net \
  "$prefix/share/metainfo/$identifier.metainfo.xml" >"$work/appstream.log"
check "the licence is installed" test -s "$(find "$prefix/share/doc" -name LICENSE | head -n1)"

# The command line answers without a display (the one named here does not exist).
nodisplay() { env -u WAYLAND_DISPLAY DISPLAY=:9999 HOME="$work/home" "$@"; }
nodisplay "$program" --help >"$work/help.out" 2>"$work/help.err"
check "--help exits 0" test $? -eq 0
check "--help lists --version" grep -q -- "--version" "$work/help.out"
nodisplay "$program" --version >"$work/version.out" 2>"$work/version.err"
check "--version exits 0" test $? -eq 0
check "--version prints '$product $version' (printed: $(cat "$work/version.out"))" \
  test "$(cat "$work/version.out")" = "$product $version"
nodisplay "$program" --no-such-option >"$work/bad.out" 2>"$work/bad.err"
status=$?
check "an unknown option exits non-zero" test "$status" -ne 0
check "an unknown option is named (said: $(cat "$work/bad.err"))" grep -q -- "--no-such-option" "$work/bad.err"

# The installed program runs with its installed module, whatever VORN_WEBEXT_DIR says, and its
# window carries the class the entry names.
mkdir -p "$work/home"
run_program() {
  env HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" \
    XDG_CACHE_HOME="$work/home/cache" VORN_WEBEXT_DIR="$work/nowhere" "$program" "$@"
}
run_program 2>"$work/program.err" &
program_pid=$!
window_of() { xdotool search --onlyvisible --pid "$1" --name "$product" 2>/dev/null | head -n1; }
window=
for _ in $(seq 200); do
  window=$(window_of "$program_pid")
  [ -n "$window" ] && break
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$window" ]; then
  fail "the installed program showed no window: $(cat "$work/program.err")"
else
  check "the window's class is the identifier ($(xprop -id "$window" WM_CLASS))" \
    grep -q "\"$identifier\"\$" <(xprop -id "$window" WM_CLASS)
  # The web process of the program maps the installed module.
  descendants() { local child; for child in $(pgrep -P "$1"); do echo "$child"; descendants "$child"; done; }
  mapped=
  for _ in $(seq 100); do
    for pid in $(descendants "$program_pid"); do
      grep -q "$prefix/.*/libvornwebext.so" "/proc/$pid/maps" 2>/dev/null && mapped=$pid
    done
    [ -n "$mapped" ] && break
    sleep 0.05
  done
  check "a web process maps the installed module" test -n "$mapped"

  # A second launch hands over to the first, which comes forward again.
  xdotool windowminimize --sync "$window"
  run_program 2>"$work/second.err"
  check "a second launch exits 0" test $? -eq 0
  raised=
  for _ in $(seq 100); do
    [ -n "$(window_of "$program_pid")" ] && raised=1 && break
    sleep 0.05
  done
  check "a second launch raises the first instance's window" test -n "$raised"
  check "a second launch opens no window of its own" \
    test "$(xdotool search --onlyvisible --name "$product" 2>/dev/null | wc -l)" -eq 1
fi
kill "$program_pid" 2>/dev/null
wait "$program_pid" 2>/dev/null
program_pid=

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "the installed program and its files are in order"
