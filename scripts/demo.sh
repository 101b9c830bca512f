#!/usr/bin/env bash
# The demo: builds the system and runs it in a temporary root, never touching this machine's own
# settings. For now the system has no service yet: the demo prepares a root the way the installer
# would and shows the configuration the system reads from it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DORVI_TESTS=OFF -DORVI_BENCH=OFF >/dev/null
cmake --build build

root=${ORVIPRO_ROOT:-$(mktemp -d /tmp/orvipro-demo-XXXXXX)}
export ORVIPRO_ROOT=$root
echo "demo root: $ORVIPRO_ROOT"
if [ -x build/bin/orvi-demo-root ]; then
  build/bin/orvi-demo-root
fi
echo "registry file: $ORVIPRO_ROOT/etc/orvipro/registry.reg"
echo "remove the demo root with: rm -rf $ORVIPRO_ROOT"
