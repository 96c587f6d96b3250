#!/usr/bin/env bash
# Installs everything Vigil needs to build, run and test on Debian 12.
# Idempotent: quiet and quick when everything is already there.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config ccache git
  libsqlite3-dev libsqlitecpp-dev sqlite3
  libsimdjson-dev nlohmann-json3-dev
  libzstd-dev zstd
  libpcre2-dev
  libcurl4-openssl-dev ca-certificates
  libcpp-httplib-dev
  libasio-dev
  libfmt-dev libhowardhinnant-date-dev tzdata
  libssl-dev libsodium-dev openssl
  # Self-update: libarchive unpacks the .tar.zst package; minisign makes the tests' keys and
  # signatures (the program checks them with libsodium).
  libarchive-dev minisign
  libutf8proc-dev
  libbrotli-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  # gdbus (libglib2.0-bin) waits for the tests' keyring to take its name on the bus.
  libsecret-1-dev gnome-keyring dbus dbus-x11 libglib2.0-bin
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth x11-utils xdotool imagemagick
  # WebKitGTK's WebDriver: the journey test drives the real window through it.
  webkit2gtk-driver
  chromium
  # The fuzz targets (the `fuzz` preset): Debian's default clang 14 cannot compile std::expected
  # against the system libstdc++; clang 19 can, and its runtime package holds libFuzzer and the
  # sanitizers.
  clang-19 libclang-rt-19-dev
)
# Node.js may come from another packaging that bundles npm; only ask Debian for it when absent.
if ! command -v npm >/dev/null 2>&1; then packages+=(nodejs npm); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  echo "install-deps: installing ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The web UI's packages, pinned by its lock file.
if [ -f "$here/ui/package-lock.json" ]; then
  stamp="$here/ui/node_modules/.install-stamp"
  if [ ! -f "$stamp" ] || [ "$here/ui/package-lock.json" -nt "$stamp" ]; then
    (cd "$here/ui" && npm ci --no-audit --no-fund --loglevel=error)
    touch "$stamp"
  fi
fi
