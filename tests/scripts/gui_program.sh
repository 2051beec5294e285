#!/usr/bin/env bash
# The plexisync-gui program's command line: help, version and mistakes work
# without a display and say what is wrong in one line.
set -uo pipefail
gui="$(dirname "$1")/../gui/plexisync-gui"
if [ ! -x "$gui" ]; then
  echo "plexisync-gui is not built: nothing to check"
  exit 0
fi
unset DISPLAY WAYLAND_DISPLAY
fail() { echo "FAIL: $*"; exit 1; }

out="$("$gui" --help)" || fail "--help exited with $?"
grep -q "Usage: plexisync-gui \[-p PROFILE\]" <<<"$out" || fail "--help: $out"
"$gui" --version | grep -qE '^plexisync-gui [0-9]+\.[0-9]+\.[0-9]+$' || fail "--version"

# A profile name that names no profile folder is a mistake of the same kind
# (it used to abort the program).
for args in "--bogus" "-p" "--profile" "-p ." "-p .." "--profile=.."; do
  # shellcheck disable=SC2086
  err="$("$gui" $args 2>&1 >/dev/null)"
  rc=$?
  [ "$rc" -eq 2 ] || fail "$args: exit code $rc, not 2"
  [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "$args: more than one line: $err"
  grep -q "^plexisync-gui: " <<<"$err" || fail "$args: $err"
  case "$args" in
    *.) grep -qF "bad profile name: ${args##*[ =]}" <<<"$err" || fail "$args: $err" ;;
  esac
done
echo "gui_program: ok"
