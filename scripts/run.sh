#!/usr/bin/env bash
# Installs what is missing, builds Velto and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
exec "${VELTO_BUILD_DIR:-build}/Velto_artefacts/Release/Velto"
