#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. GUI tests run
# under a virtual X server with a small window manager so focus and keys work.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR="${VELTO_BUILD_DIR:-build}"
JOBS="${VELTO_TEST_JOBS:-$(nproc)}"
export VELTO_TEST_ARTEFACTS="${VELTO_TEST_ARTEFACTS:-$PWD/$BUILD_DIR/test-artefacts}"
mkdir -p "$VELTO_TEST_ARTEFACTS"

xvfb-run -a -s "-screen 0 1920x1200x24" bash scripts/ctest-in-x.sh "$BUILD_DIR" -j "$JOBS" "$@"
