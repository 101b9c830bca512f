#!/usr/bin/env bash
# The demo: builds the system and runs it in a temporary root, never touching this machine's own
# settings. The root is prepared the way the installer would prepare it, and the service OrviProSv
# is started under the local supervisor. Until the UPS link exists the service only starts, logs
# and waits.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-demo -G Ninja -DORVI_TESTS=OFF -DORVI_BENCH=OFF >/dev/null
cmake --build build-demo

root=${ORVIPRO_ROOT:-$(mktemp -d /tmp/orvipro-demo-XXXXXX)}
export ORVIPRO_ROOT=$root
bin=$(pwd)/build-demo/bin
echo "demo root: $ORVIPRO_ROOT"
"$bin/orvi-demo-root"
# The installer's program paths point into the demo root; let them lead to this build.
mkdir -p "$ORVIPRO_ROOT/opt"
rm -rf "$ORVIPRO_ROOT/opt/orvipro"
ln -s "$bin" "$ORVIPRO_ROOT/opt/orvipro"

"$bin/orvi-demo-root" --install-service "$bin/OrviProSv"
for _ in $(seq 50); do
  grep -q 'state=4 ' "$ORVIPRO_ROOT/run/orvipro/OrviPro.status" 2>/dev/null && break
  sleep 0.2
done
echo
echo "service status: $(cat "$ORVIPRO_ROOT/run/orvipro/OrviPro.status" 2>/dev/null || echo none)"
sleep 1.5
echo "program log ($ORVIPRO_ROOT/var/lib/orvipro/orvisafelog.log):"
tr -d '\r' < "$ORVIPRO_ROOT/var/lib/orvipro/orvisafelog.log" | tail -n 5
echo
echo "The service runs under the local supervisor. To stop it and remove the demo:"
echo "  ORVIPRO_ROOT=$ORVIPRO_ROOT $bin/orvi-demo-root --stop-service && rm -rf $ORVIPRO_ROOT"
