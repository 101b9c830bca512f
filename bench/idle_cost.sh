#!/usr/bin/env bash
# Idle cost of the service while it polls a healthy UPS: CPU share of one core, resident memory and
# wake-ups per second of OrviProSv, in total and for each thread, measured over a quiet period
# against the UPS simulator. Everything runs in a temporary root.
#
#   bash bench/idle_cost.sh [seconds]      (default 60; run after building build/)
#
# A wake-up is a context switch of the thread (voluntary and not), as counted in
# /proc/<pid>/task/<tid>/status. The polling thread's wake-ups include its status cycle with the
# UPS, which the protocol's timing fixes; the line "others" sums all the remaining threads.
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

# One line per thread: tid, name, CPU time in ns (schedstat is exact; the tick counters of stat
# are not), context switches.
sample() {
  local t
  for t in /proc/"$svc"/task/*; do
    local tid=${t##*/} name cpu sw
    name=$(tr ' ' '_' <"$t/comm" 2>/dev/null) || continue
    cpu=$(awk '{print $1}' "$t/schedstat" 2>/dev/null) || continue
    sw=$(awk '/ctxt_switches/ {s += $2} END {print s + 0}' "$t/status" 2>/dev/null) || continue
    echo "$tid $name $cpu $sw"
  done
}
s0=$(sample); t0=$(date +%s.%N)
sleep "$secs"
s1=$(sample); t1=$(date +%s.%N)
rss=$(awk '/VmRSS/ {print $2}' "/proc/$svc/status")
hwm=$(awk '/VmHWM/ {print $2}' "/proc/$svc/status")
# What the resident memory is made of: pages of our own (anonymous: heap, stacks) and pages of
# files (the program and its shared libraries, shared with every other process that maps them);
# PSS divides each shared page among the processes that map it.
anon=$(awk '/RssAnon/ {print $2}' "/proc/$svc/status")
file=$(awk '/RssFile/ {print $2}' "/proc/$svc/status")
pss=$(awk '/^Pss:/ {print $2}' "/proc/$svc/smaps_rollup" 2>/dev/null || echo 0)
# The same per mapped object (each library, the program, [anon] for heaps and stacks), largest first.
objects=$(awk '/^[0-9a-f]+-[0-9a-f]+ / { name = NF >= 6 ? $6 : "[anon]"; sub(/.*\//, "", name); next }
               /^Rss:/ { rss[name] += $2 } /^Pss:/ { pss[name] += $2 }
               END { for (n in rss) if (rss[n] > 0) printf "%d %d %s\n", rss[n], pss[n], n }' \
            "/proc/$svc/smaps" 2>/dev/null | sort -rn | head -12)
main_tid=$svc
{ echo "$s0" | sed 's/^/0 /'; echo "$s1" | sed 's/^/1 /'; } | awk -v t0="$t0" -v t1="$t1" \
    -v rss="$rss" -v hwm="$hwm" -v anon="$anon" -v file="$file" -v pss="$pss" \
    -v main_tid="$main_tid" '
  $1 == 0 { name[$2] = $3; c0[$2] = $4; w0[$2] = $5; next }
  $1 == 1 { name[$2] = $3; c1[$2] = $4; w1[$2] = $5; seen[$2] = 1 }
  END {
    dt = t1 - t0
    printf "%-8s %-16s %10s %12s\n", "tid", "thread", "CPU ms", "wakeups/s"
    # The polling thread (its status cycle with the UPS) is ups_thread, or the busiest thread of a
    # build whose threads have no names.
    top = ""; topw = -1
    for (t in seen) { w = w1[t] - w0[t]; if (w > topw) { topw = w; top = t } }
    for (t in seen) if (name[t] == "ups_thread") top = t
    for (t in seen) {
      c = (c1[t] - c0[t]) / 1e6; w = (w1[t] - w0[t]) / dt
      ctot += c; wtot += w; if (t != top) wother += w
      printf "%-8s %-16s %10.1f %12.2f%s\n", t, name[t], c, w, t == top ? "  (polling)" : ""
    }
    pct = ctot / 1e3 / dt * 100
    printf "OrviProSv idle over %.0f s: CPU %.3f %% of one core (goal <= 0.05 %%), RSS %d kB, peak %d kB (goal <= 4096 kB)\n", dt, pct, rss, hwm
    printf "RSS %d kB = %d kB own (heap, stacks) + %d kB of the program and shared libraries; PSS %d kB\n", rss, anon, file, pss
    printf "wakeups/s: total %.2f, all threads but the polling thread %.2f (goal <= 5)\n", wtot, wother
  }'
echo "resident kB (RSS, PSS) of the largest mapped objects:"
echo "$objects" | awk '{ printf "  %6d %6d  %s\n", $1, $2, $3 }'
