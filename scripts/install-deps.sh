#!/usr/bin/env bash
# Installs the Debian packages Vantle needs to build and test.
# Runs apt-get update only when something is missing, so a second run is quick.
set -euo pipefail

packages=(
  cmake ninja-build g++ ccache pkg-config
  libsqlite3-dev nlohmann-json3-dev libsimdjson-dev libhowardhinnant-date-dev
  tzdata libicu-dev libssl-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev
  chromium fonts-inter
  libglib2.0-dev libnotify-dev
  libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  xvfb xauth xdotool dbus-daemon webkit2gtk-driver
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  if [ "$status" != "install ok installed" ]; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

echo "Installing: ${missing[*]}" >&2
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
