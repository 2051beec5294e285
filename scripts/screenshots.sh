#!/usr/bin/env bash
# Pictures of the desktop window for the documentation: installs what is
# missing, builds plexisync-gui-screenshots into ./build and runs the
# three-person round trip in the windows on a virtual screen (Xvfb), writing
# explorer.png, share-wizard.png, question.png, options.png and progress.png
# into docs/screenshots/ (or the folder given as the first argument).
# PLEXISYNC_BUILD_DIR chooses another build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build="${PLEXISYNC_BUILD_DIR:-build}"
out="${1:-docs/screenshots}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target plexisync-gui-screenshots
mkdir -p "$out"
# A scratch profile home is made by the program itself; the pictures replace
# those of an earlier run.
rm -f "$out"/{explorer,share-wizard,question,options,progress}.png
xvfb-run -a -s "-screen 0 1280x800x24" "$build/tools/screenshots/plexisync-gui-screenshots" "$out"
echo
echo "Pictures in $out:"
total=0
for f in explorer share-wizard question options progress; do
  size=$(stat -c %s "$out/$f.png")
  total=$((total + size))
  printf '  %-18s %6d KB\n' "$f.png" $(((size + 1023) / 1024))
done
printf '  %-18s %6d KB\n' "in all" $(((total + 1023) / 1024))
