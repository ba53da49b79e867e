#!/bin/sh
# The decoding helper loads no widget library: it decodes inside a memory limit, and what
# it does not call should not be there at all, whatever the linker's defaults.
#   test_helper_libraries.sh <helper>
set -eu
needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "$needed"
echo "$needed" | grep -q '^libQt6Gui' || { echo "no Qt Gui: not the helper?" >&2; exit 1; }
if echo "$needed" | grep -E '^libQt6(Widgets|OpenGL|OpenGLWidgets)'; then
    echo "the helper links a widget library" >&2
    exit 1
fi
