#!/usr/bin/env bash
# Runs one test program on a display of its own (Xvfb with openbox) and a session bus of its
# own, so that tests running side by side never share focus, fullscreen or bus names. The bus
# starts from session-bus.conf, which activates none of the machine's services. A home folder of
# its own keeps the engine's cookie and storage files apart from other tests and from the user's.
set -euo pipefail
home=$(mktemp -d)
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
  XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state"
fd_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fd_file" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$fd_file" ] && break
  sleep 0.05
done
display=$(head -n1 "$fd_file")
rm -f "$fd_file"
if [ -z "$display" ]; then
  echo "own-display: Xvfb did not start" >&2
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$home"
  exit 1
fi
export DISPLAY=":$display" NO_AT_BRIDGE=1 VORN_IN_DISPLAY=1
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
cleanup() {
  kill "$wm" "$xvfb" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
# A test run without the window manager would still map, raise and focus windows, but every
# request that only a window manager answers (minimize, maximize, fullscreen) would be lost: on a
# loaded machine openbox can take seconds to start, so wait for it, and never run without it.
wm_up=false
for _ in $(seq 600); do
  if xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1; then wm_up=true; break; fi
  kill -0 "$wm" 2>/dev/null || break
  sleep 0.05
done
if ! $wm_up; then
  echo "own-display: the window manager did not start on :$display" >&2
  exit 1
fi
status=0
dbus-run-session --config-file="$(dirname "$0")/session-bus.conf" -- "$@" || status=$?
exit $status
