#!/usr/bin/env bash
# Regenerates the README's pictures from the real program:
#   docs/window.png   the window under Xvfb with a picture drawn through its controls
#   docs/receipt.png  a printed receipt as the emulated printer decodes the job
# Needs a build in build/ (./build.sh test makes one) and: xvfb xauth imagemagick xdotool.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${BUILD_DIR:-build}
cmake --build "$build" --target readme_window readme_receipt

display=:97
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
sleep 1

coproc WINDOW { DISPLAY=$display QT_QPA_PLATFORM=xcb exec "$build/bin/readme_window"; }
read -r -t 60 ready <&"${WINDOW[0]}"
[ "$ready" = ready ] || { echo "the window did not come up" >&2; exit 1; }
id=$(DISPLAY=$display xdotool search --name "Marvek's Pixel Art Editor" | head -n 1)
DISPLAY=$display import -window "$id" docs/window.png
kill "$WINDOW_PID" 2>/dev/null || true
wait "$WINDOW_PID" 2>/dev/null || true

QT_QPA_PLATFORM=offscreen "$build/bin/readme_receipt" docs/receipt.png
echo "wrote docs/window.png and docs/receipt.png"
