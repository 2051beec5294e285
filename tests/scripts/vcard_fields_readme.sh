#!/usr/bin/env bash
# The README's table of vCard properties is the one the program uses: every
# row `plexisync vcard fields` prints (one per contact field) stands in the
# README as it is.
set -euo pipefail
bin="$1"
readme="$(dirname "$0")/../../README.md"
rows="$("$bin" vcard fields)"
count=0
while IFS= read -r row; do
  grep -qxF -- "$row" "$readme" || { echo "FAIL: the README lacks the row: $row" >&2; exit 1; }
  count=$((count + 1))
done <<<"$rows"
# The header, its rule and one row per field of the contact.
[ "$count" -eq 109 ] || { echo "FAIL: $count rows, expected 2 + 107" >&2; exit 1; }
echo "vcard fields: all $count rows are in the README"
