#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$root/scripts/setup.sh"
configure "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTAGLIDE_BUILD_TESTS=OFF
env "$huge_page_heap" cmake --build "$root/build" --target vantaglide -j "$jobs"
exec "$root/build/vantaglide" "$@"
