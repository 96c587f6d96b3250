#!/usr/bin/env bash
# Builds the optimised program and packs its installed folder as one self-update package:
#   dist/vigil-<version>-linux-x86_64.tar.zst      the folder's contents at the top level: the
#                                                  executable, the desktop library beside it and
#                                                  the marker that lets self-update replace the
#                                                  folder it is unpacked into: the list of what
#                                                  the package holds (a folder's name ends in /),
#                                                  so that a folder holding anything else is
#                                                  never replaced
#   dist/vigil-<version>-linux-x86_64.tar.zst.minisig   only when MINISIGN_SECRET_KEY names a
#                                                  minisign secret key file; its trusted comment
#                                                  "version:<version>" is what the program checks
#                                                  against the manifest before installing
# Unpack the archive into an empty folder of your choice and start `vigil` from there.
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/.*kVersion = "\([^"]*\)".*/\1/p' app/context/app_config.hpp)
[ -n "$version" ] || { echo "package: no version in app/context/app_config.hpp" >&2; exit 1; }

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target vigil vigil_desktop

stage=$(mktemp -d)
chmod 0755 "$stage"
trap 'rm -rf "$stage"' EXIT
install -m 0755 build/release/app/vigil "$stage/vigil"
install -m 0644 build/release/app/libvigil_desktop.so "$stage/libvigil_desktop.so"
(cd "$stage" && find . -mindepth 1 ! -path ./.vigil-install \( -type d -printf '%P/\n' -o -printf '%P\n' \) |
  LC_ALL=C sort) >"$stage/.vigil-install"

mkdir -p dist
archive="dist/vigil-$version-linux-x86_64.tar.zst"
tar --zstd --owner=0 --group=0 --numeric-owner -cf "$archive" -C "$stage" .
echo "package: $archive"

if [ -n "${MINISIGN_SECRET_KEY:-}" ]; then
  minisign -S -s "$MINISIGN_SECRET_KEY" -m "$archive" -t "version:$version"
  echo "package: $archive.minisig"
fi
