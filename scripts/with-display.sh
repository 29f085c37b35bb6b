#!/usr/bin/env bash
# Runs a command inside a virtual X display with a window manager and a private session bus,
# so window, focus and D-Bus behaviour can be tested on a machine without a desktop. The bus
# starts from session-bus.conf, which activates none of the machine's services.
set -euo pipefail
if [ -z "${VORN_IN_DISPLAY:-}" ]; then
  export VORN_IN_DISPLAY=1 NO_AT_BRIDGE=1
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
    dbus-run-session --config-file="$(dirname "$0")/session-bus.conf" -- "$0" "$@"
fi
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null || true' EXIT
# Without the window manager, requests only it answers (minimize, maximize, fullscreen) are lost.
wm_up=false
for _ in $(seq 300); do
  # xprop says "no such atom" with status 0 until the window manager has announced itself.
  case "$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null || true)" in *"window id"*) wm_up=true; break ;; esac
  kill -0 "$wm" 2>/dev/null || break
  sleep 0.1
done
if ! $wm_up; then
  echo "with-display: the window manager did not start" >&2
  exit 1
fi
"$@"
