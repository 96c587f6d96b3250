#!/bin/sh
# Runs a command twice inside the D-Bus session that dbus-run-session made, over one fresh home's
# keyring files, as a user meets a keyring after a login that didn't unlock it:
#  - VIGIL_KEYRING_PHASE=seed: beside a GNOME Keyring whose login collection is created and unlocked
#    with the password $VIGIL_KEYRING_PASSWORD; the command stores what the test needs;
#  - VIGIL_KEYRING_PHASE=cold: beside a new daemon started over the files the first one wrote, which
#    nobody unlocked. Its collections stay locked since it started, and show the attributes of their
#    items only hashed, under a generic schema name (a collection locked in a running daemon keeps
#    them readable, so locking one there shows nothing of this).
# No prompt can be shown in this session (the desktop's prompter has no display): each one ends as
# dismissed, unless the command owns the prompter's name itself.
set -eu
scratch=$(mktemp -d)
daemon=
finish() {
  if [ -n "$daemon" ]; then
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap finish EXIT
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_RUNTIME_DIR="$scratch/run" VIGIL_KEYRING_PASSWORD=vigil-test
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

secret_service_owned() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets | grep -q true
}

# A daemon in the foreground of a process of ours, so that it can be stopped, reading a password
# from the file $1 where one is given. Until it holds the Secret Service's name a call would have the
# bus start another keyring from its service file.
start_daemon() {
  input=$1
  shift
  gnome-keyring-daemon --foreground --components=secrets "$@" <"$input" >/dev/null &
  daemon=$!
  gdbus wait --session --timeout 60 org.freedesktop.secrets
}

# Stopped, it has written its files; the bus lets its name go once it has seen the connection end
# (for a minute at most).
stop_daemon() {
  kill "$daemon"
  wait "$daemon" || true
  daemon=
  tries=0
  while secret_service_owned; do
    tries=$((tries + 1))
    [ "$tries" -lt 600 ] || { echo "the first keyring daemon never let its name go" >&2; exit 1; }
    sleep 0.1
  done
}

printf '%s' "$VIGIL_KEYRING_PASSWORD" >"$scratch/password"
start_daemon "$scratch/password" --unlock
VIGIL_KEYRING_PHASE=seed "$@"
stop_daemon
start_daemon /dev/null
VIGIL_KEYRING_PHASE=cold "$@"
