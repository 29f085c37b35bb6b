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
wm=""
wm_log=$(mktemp)
cleanup() {
  kill $wm "$xvfb" 2>/dev/null || true
  rm -rf "$home" "$wm_log"
}
trap cleanup EXIT
# A test run without the window manager would still map, raise and focus windows, but every
# request that only a window manager answers (minimize, maximize, fullscreen) would be lost: on a
# loaded machine openbox can take seconds to start, and with many displays starting at once it
# sometimes fails to connect to a display that has just come up; so wait for it, start it again
# when it dies before it is up, and never run without it.
wm_up=false
for _ in 1 2 3; do
  openbox --sm-disable >"$wm_log" 2>&1 &
  wm=$!
  for _ in $(seq 600); do
    # xprop says "no such atom" with status 0 until the window manager has announced itself.
    case "$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null || true)" in *"window id"*) wm_up=true; break ;; esac
    kill -0 "$wm" 2>/dev/null || break
    sleep 0.05
  done
  $wm_up && break
  kill "$wm" 2>/dev/null || true
  sleep 0.2
done
if ! $wm_up; then
  echo "own-display: the window manager did not start on :$display: $(tail -n 3 "$wm_log")" >&2
  exit 1
fi
status=0
dbus-run-session --config-file="$(dirname "$0")/session-bus.conf" -- "$@" || status=$?
exit $status
