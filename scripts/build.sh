#!/usr/bin/env bash
# Configures and builds Velto (Release) into ./build. Idempotent.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${VELTO_BUILD_DIR:-build}"
JOBS="${VELTO_JOBS:-$(nproc)}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"
