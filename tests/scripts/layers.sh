#!/usr/bin/env bash
# Checks that the source tree is built in layers: every include of our own
# points to a lower layer or stays in its own folder, and every library of
# the add-in links only libraries of lower layers. Prints each include or
# link that breaks a rule and fails when there is one.
#
# The top folders of src/, lowest first (folders on one level never include
# each other):
#
#   platform  <  host  <  plexisync  <  session  <  cli, gui
#
# (the program and the window both open profiles through session; neither
# includes the other)
#
# The subsystems of src/plexisync (one folder and one library each):
#
#   core  <  forms  <  storage  <  wire  <  send, receive, update  <  transfer  <  share  <  explorer
#
# A folder of src/ or src/plexisync that has no place above is an error too,
# so that a new one is given its place here. As every arrow points to a
# lower level, there can be no circle.
set -euo pipefail
cd "$(dirname "$0")/../../src"

declare -A top=([platform]=1 [host]=2 [plexisync]=3 [session]=4 [cli]=5 [gui]=5)
declare -A sub=([core]=1 [forms]=2 [storage]=3 [wire]=4 [send]=5 [receive]=5 [update]=5 [transfer]=6
                [share]=7 [explorer]=8)

broken=()
note() { broken+=("$1"); }

for d in */; do
  d="${d%/}"
  [[ -n "${top[$d]:-}" ]] || note "src/$d has no place in the layers"
done
for d in plexisync/*/; do
  d="${d%/}"; d="${d#plexisync/}"
  [[ -n "${sub[$d]:-}" ]] || note "src/plexisync/$d has no place in the subsystems"
done

# Every include of our own: "<file> <included path>".
while read -r file inc; do
  from="${file%%/*}"; to="${inc%%/*}"
  [[ -n "${top[$to]:-}" ]] || continue  # a system or generated header
  if [[ "$from" != "$to" ]] && (( ${top[$to]} >= ${top[$from]:-0} )); then
    note "$file includes $inc ($from may not reach $to)"
    continue
  fi
  [[ "$from" == plexisync && "$to" == plexisync ]] || continue
  sfrom="$(cut -d/ -f2 <<<"$file")"; sto="$(cut -d/ -f2 <<<"$inc")"
  [[ "$sfrom" == "$sto" || -z "${sub[$sfrom]:-}" || -z "${sub[$sto]:-}" ]] && continue
  if (( ${sub[$sto]} >= ${sub[$sfrom]} )); then
    note "$file includes $inc (the $sfrom subsystem may not reach $sto)"
  fi
done < <(find . -type f \( -name '*.hpp' -o -name '*.cpp' \) -printf '%P\n' | sort |
  xargs grep -HE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' |
  sed -E 's/^([^:]+):[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1 \2/')

# The add-in's libraries: no source list gathered by a glob (a new file is
# named where it belongs), and each links only the libraries below it.
includes_checked=$(find . -type f \( -name '*.hpp' -o -name '*.cpp' \) | wc -l)
for cmake in plexisync/CMakeLists.txt plexisync/*/CMakeLists.txt; do
  grep -qE 'file\(GLOB' "$cmake" && note "$cmake gathers its sources with a glob"
done
for d in "${!sub[@]}"; do
  cmake="plexisync/$d/CMakeLists.txt"
  if [[ ! -f "$cmake" ]]; then
    note "$cmake is missing (each subsystem is a library of its own)"
    continue
  fi
  grep -q "add_library(plexisync_$d " "$cmake" || note "$cmake does not make the library plexisync_$d"
  links="$(tr '\n' ' ' <"$cmake" | grep -oE 'target_link_libraries\(plexisync_'"$d"'[^)]*\)' || true)"
  for lib in $(grep -oE 'plexisync_[a-z_]+' <<<"$links" | sort -u); do
    other="${lib#plexisync_}"
    [[ "$other" == "$d" || "$other" == warnings ]] && continue
    if [[ -z "${sub[$other]:-}" ]]; then
      note "plexisync_$d links $lib, which is no subsystem"
    elif (( ${sub[$other]} >= ${sub[$d]} )); then
      note "plexisync_$d links $lib (the $d subsystem may not reach $other)"
    fi
  done
done

if ((${#broken[@]})); then
  printf '%s\n' "${broken[@]}"
  echo "layers: ${#broken[@]} rule(s) broken"
  exit 1
fi
echo "layers: every include of $includes_checked files and every link of the add-in's ${#sub[@]} libraries points down"
