#!/usr/bin/env bash
# Checks which folders of the source tree may include which: every include
# points down the layers, never up. Prints each include that breaks a rule
# and fails when there is one.
#
#   platform  <  host  <  plexisync  <  session  <  cli, gui (the program and
#   the window are siblings: both open profiles through session, neither
#   includes the other)
#   inside plexisync: core  <  the subsystems  <  explorer
#
# Two sources of core may reach above it: the context's (it owns the forms
# and the explorer wrappers) and the error log's (the error report goes out
# through the safe send).
set -euo pipefail
cd "$(dirname "$0")/../../src"

# One line per include of our own: "<file> <included path>".
dirs=()
for d in platform host plexisync session cli gui; do [ -d "$d" ] && dirs+=("$d"); done
includes="$(find "${dirs[@]}" -type f \( -name '*.hpp' -o -name '*.cpp' \) |
  sort | xargs grep -HE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' |
  sed -E 's/^([^:]+):[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1 \2/')"

broken="$(awk '
  function layer(path) { split(path, p, "/"); return p[1] }
  {
    file = $1; inc = $2; from = layer(file); to = layer(inc)
    rank["platform"] = 1; rank["host"] = 2; rank["plexisync"] = 3; rank["session"] = 4
    rank["cli"] = 5; rank["gui"] = 5
    if (!(to in rank)) next
    if (rank[to] > rank[from] || (rank[to] == rank[from] && to != from)) {
      print file " includes " inc " (" from " may not reach " to ")"; next
    }
    if (from != "plexisync" || to != "plexisync") next
    split(file, f, "/"); split(inc, i, "/"); sub_from = f[2]; sub_to = i[2]
    if (sub_from == "core" && sub_to != "core" &&
        file != "plexisync/core/context.cpp" && file != "plexisync/core/error_log.cpp") {
      print file " includes " inc " (core holds only what every subsystem stands on)"; next
    }
    if (sub_to == "explorer" && sub_from != "explorer" && file != "plexisync/core/context.cpp") {
      print file " includes " inc " (the explorer layer sits on top of the subsystems)"
    }
  }' <<<"$includes")"

if [ -n "$broken" ]; then
  printf '%s\n' "$broken"
  echo "layers: $(printf '%s\n' "$broken" | wc -l) include(s) point upward"
  exit 1
fi
echo "layers: every include of $(printf '%s\n' "$includes" | wc -l) points down"
