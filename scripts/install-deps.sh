#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; quick when all are there.
set -euo pipefail
packages=(
  build-essential cmake pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev nlohmann-json3-dev libssl-dev libpsl-dev
  libx11-dev libdbusmenu-glib-dev weston
  libsecret-1-dev libpam0g-dev gnome-keyring gcr libgcr-3-dev
  libgtest-dev libgmock-dev googletest
  xvfb xauth x11-utils openbox dbus dbus-x11 xdotool dunst
  clang libclang-rt-14-dev clang-format
  fonts-noto-cjk desktop-file-utils appstream
  nodejs npm curl
)
missing=()
for p in "${packages[@]}"; do
  # A node build that bundles npm conflicts with Debian's npm package: the command is enough.
  [ "$p" = npm ] && command -v npm >/dev/null && continue
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The independent WebAuthn verifier the passkey tests run (pinned by its package-lock.json).
verifier="$(dirname "$0")/../tests/webauthn-verifier"
if [ ! -d "$verifier/node_modules" ]; then
  (cd "$verifier" && npm ci --no-audit --no-fund --loglevel=error)
fi

# ESLint for the page scripts (pinned by its package-lock.json).
lint="$(dirname "$0")/js-lint"
if [ ! -d "$lint/node_modules" ]; then
  (cd "$lint" && npm ci --no-audit --no-fund --loglevel=error)
fi
