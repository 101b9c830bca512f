#!/usr/bin/env bash
# Idle cost of the service while it polls a healthy UPS: CPU share of one core and resident memory
# of OrviProSv, measured over a quiet period against the UPS simulator. Everything runs in a
# temporary root.
#
#   bash bench/idle_cost.sh [seconds]      (default 60; run after building build/)
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
bin=${ORVI_BIN:-$(pwd)/build/bin}
root=$(mktemp -d /tmp/orvipro-bench-XXXXXX)
export ORVIPRO_ROOT=$root
cleanup() {
  [ -n "${svc:-}" ] && kill "$svc" 2>/dev/null && wait "$svc" 2>/dev/null || true
  [ -n "${sim:-}" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT

"$bin/orvi-demo-root" >/dev/null
"$bin/upssim" --com 1 --control "$root/run/upssim.sock" >"$root/upssim.out" 2>&1 &
sim=$!
for _ in $(seq 50); do grep -q COM1 "$root/etc/orvipro/registry.reg" 2>/dev/null && break; sleep 0.1; done
printf '[Ups]\nPORTNO=1\n' >> "$root/var/lib/orvipro/OrviPro.ini"
"$bin/OrviProSv" >"$root/service.out" 2>&1 &
svc=$!
# Let identification and the first cycles pass before measuring.
sleep 15
# CPU time of all threads in nanoseconds (schedstat is exact; the tick counters of stat are not).
cpu() { cat /proc/"$svc"/task/*/schedstat | awk '{s += $1} END {printf "%d", s}'; }
c0=$(cpu); t0=$(date +%s.%N)
sleep "$secs"
c1=$(cpu); t1=$(date +%s.%N)
rss=$(awk '/VmRSS/ {print $2}' "/proc/$svc/status")
hwm=$(awk '/VmHWM/ {print $2}' "/proc/$svc/status")
awk -v c0="$c0" -v c1="$c1" -v t0="$t0" -v t1="$t1" -v rss="$rss" -v hwm="$hwm" 'BEGIN {
  pct = (c1 - c0) / 1e9 / (t1 - t0) * 100
  printf "OrviProSv idle over %.0f s: CPU %.3f %% of one core (goal < 0.2 %%), RSS %d kB, peak %d kB (goal < 4096 kB)\n", t1 - t0, pct, rss, hwm
}'
