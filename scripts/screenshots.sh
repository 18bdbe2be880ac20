#!/usr/bin/env bash
# Builds a test build of the program and writes pictures of its real window,
# read from an Xvfb display, to docs/images (or the directory given).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$root/scripts/setup.sh"
out="${1:-$root/docs/images}"
configure "$root/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo
env "$huge_page_heap" cmake --build "$root/build/test" -j "$jobs" --target vantaglide_pixels
xvfb-run -a -s "-screen 0 1400x1000x24 -noreset" python3 "$root/scripts/screenshots.py" "$root/build/test" "$out"
