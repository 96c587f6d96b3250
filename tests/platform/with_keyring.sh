#!/bin/sh
# Runs a command inside the D-Bus session that dbus-run-session made, beside a GNOME Keyring of its
# own: a fresh home whose login collection is created and unlocked with a throwaway password, so
# storing a secret never asks anyone for anything.
set -eu
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
printf 'vigil-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
# The daemon may take the Secret Service's name after it has answered. A call before that would have
# the bus start another keyring from its service file: a locked one, with no password given.
gdbus wait --session --timeout 60 org.freedesktop.secrets
"$@"
