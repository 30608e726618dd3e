#!/usr/bin/env bash
# The real desktop application under a virtual display with its own D-Bus session:
#   1. on a fresh data folder it creates vantle.sqlite, shows the window "Vantle" whose page runs
#      the front-end, answers a snapshot over the bridge and delivers events to the page's
#      listeners, refuses an inline script, a
#      forbidden runtime command and a malformed message, opens the compact window from the
#      bridge, hides "main" on close while close-to-tray is on, and exits 0 when "main" is
#      closed with it off;
#   2. on a corrupt index it shows "Vantle · Index recovery" and keeps running; a second start
#      hands over to it and ends; SIGTERM exits 0.
# Run as: desktop_test.sh <vantle binary>   (needs xvfb-run, dbus-run-session, xdotool)
set -euo pipefail

binary="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1 GTK_A11Y=none

fail() {
  echo "desktop test: $*" >&2
  if [ -f "$work/stderr" ]; then
    echo "--- output of the last run ---" >&2
    grep -v -e PipeWire -e RealtimeKit -e 'fd limit' "$work/stderr" | tail -n 40 >&2
  fi
  exit 1
}

# Runs `script` (bash) under a fresh display and session bus.
in_display() {
  xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bash -c "$1" 2>"$work/stderr" ||
    { cat "$work/stderr" >&2; return 1; }
}

# 1. The front-end over the bridge, then closing the main window.
export VANTLE_DATA_DIR="$work/fresh" VANTLE_SELF_TEST="$work/probe.json"
in_display "timeout 90 '$binary'; echo \$? > '$work/status'" || fail "the first run did not end"
unset VANTLE_SELF_TEST
[ "$(cat "$work/status")" = 0 ] || fail "closing the main window exited with $(cat "$work/status")"
[ -f "$work/fresh/vantle.sqlite" ] || fail "no vantle.sqlite in the data folder"
probe="$(cat "$work/probe.json")"
python3 - "$probe" <<'PY' || fail "probe findings: $probe"
import json, sys
found = json.loads(sys.argv[1])

# The monitor's own updates may come in between: pausing and resuming must show, in order.
def paused_then_resumed(updates):
    return True in updates and False in updates[updates.index(True):]

checks = {
    "window title": found.get("main_title") == "Vantle",
    "page title": found.get("title") == "Vantle — Session analytics",
    "front-end rendered": found.get("rendered") is True,
    "snapshot over the bridge": "sources" in (found.get("snapshot_keys") or []),
    "inline script blocked": found.get("inline_ran") is False,
    "runtime command refused": found.get("emit_refused") is True,
    "malformed message refused": isinstance(found.get("malformed"), dict) and "refusal" in found["malformed"],
    "compact answered": found.get("compact") == {"ok": True},
    "compact window open": found.get("compact_window") is True,
    "closing main hides it to the tray": found.get("hidden_to_tray") is True,
    "reopening shows main": found.get("reopened") is True,
    "close-to-tray switched off": found.get("close_to_tray_off") is True,
    "navigation away refused": found.get("stayed_on_page") is True,
    "new window refused": found.get("popup_refused") is True,
    "events reach listeners": paused_then_resumed(found.get("paused_updates") or []),
    "unknown event refused": found.get("unknown_event_refused") is True,
}
bad = [name for name, ok in checks.items() if not ok]
if bad:
    print("failed: " + ", ".join(bad), file=sys.stderr)
    sys.exit(1)
PY

# 2. A corrupt index: the recovery dialog, the application running on, SIGTERM.
mkdir -p "$work/corrupt"
head -c 4096 /dev/urandom > "$work/corrupt/vantle.sqlite"
export VANTLE_DATA_DIR="$work/corrupt"
in_display "
  '$binary' & pid=\$!
  xdotool search --sync --name '^Vantle · Index recovery\$' >/dev/null &&
  xdotool search --sync --name '^Vantle\$' >/dev/null && echo shown > '$work/recovery'
  timeout 20 '$binary'; echo \$? > '$work/second'
  kill -0 \$pid && echo running >> '$work/recovery'
  kill -TERM \$pid; wait \$pid; echo \$? > '$work/status'
" || fail "the recovery run did not end"
[ "$(cat "$work/recovery" 2>/dev/null)" = "shown
running" ] || fail "recovery: $(cat "$work/recovery" 2>/dev/null | tr '\n' ' ')(shown, then running expected)"
[ "$(cat "$work/second")" = 0 ] || fail "a second start exited with $(cat "$work/second")"
[ "$(cat "$work/status")" = 0 ] || fail "SIGTERM exited with $(cat "$work/status")"
echo "desktop test: passed"
