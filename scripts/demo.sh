#!/usr/bin/env bash
# The demo: builds the system and runs it in a temporary root, never touching this machine's own
# settings. The root is prepared the way the installer would prepare it, the UPS simulator upssim
# stands on COM1 (with --usb: as the USB device hidraw0 on port -1), and the service OrviProSv is
# started under the local supervisor and polls it. A peer computer on the same UPS is played by the
# interlock receiver orvi-lk in a root of its own on 127.0.0.2.
#
#   bash scripts/demo.sh [--usb]
set -euo pipefail
usb=0
[ "${1:-}" = "--usb" ] && usb=1
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-demo -G Ninja -U ORVI_PARTS -DORVI_TESTS=OFF -DORVI_BENCH=OFF >/dev/null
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

# The simulated UPS on COM1, and the service told to use COM1 with a data record every 10 s.
if [ "$usb" = 1 ]; then port=(--usb 0); else port=(--com 1); fi
nohup "$bin/upssim" "${port[@]}" --record "$ORVIPRO_ROOT/run/upssim-frames.txt" \
  >"$ORVIPRO_ROOT/run/upssim.out" 2>&1 &
echo $! >"$ORVIPRO_ROOT/run/upssim.pid"
for _ in $(seq 50); do
  if [ "$usb" = 1 ]; then
    [ -e "$ORVIPRO_ROOT/sys/class/hidraw/hidraw0/device/uevent" ] && break
  else
    grep -q '"COM1"' "$ORVIPRO_ROOT/etc/orvipro/registry.reg" 2>/dev/null && break
  fi
  sleep 0.1
done
if [ "$usb" = 1 ]; then
  "$bin/orvi-demo-root" --set Ups PORTNO -1
else
  "$bin/orvi-demo-root" --set Ups PORTNO 1
fi
"$bin/orvi-demo-root" --set Log LOG_INTERVAL 10
# The web interface on a free port (38900 when it is free). A browser of root or of a member of the
# group orvipro on this computer needs no password; any other logs in with the demo account.
web_port=$(python3 -c 'import socket
s = socket.socket()
try:
    s.bind(("", 38900))
except OSError:
    s.bind(("", 0))
print(s.getsockname()[1])')
"$bin/orvi-demo-root" --set WEBSET WEB_ENBLE 1
"$bin/orvi-demo-root" --set WEBSET WEB_PORT "$web_port"
"$bin/orvi-demo-root" --web-account demo demo

# The peer: orvi-lk with the password "abc" (its checksum is the service's PASSWD01), told by the
# service to shut down when the UPS stops (a dry run in its own root), and sent the messages of the
# events whose notify switch is on.
lk_root=$ORVIPRO_ROOT/peer-lk
lk_port=$(python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.2", 0))
print(s.getsockname()[1])')
mkdir -p "$lk_root/etc/orvipro"
printf '[OrviSafeLK]\nADDRESS=127.0.0.2\nPORTNUM=%s\nPASSWORD=abc\n' "$lk_port" \
  >"$lk_root/etc/orvipro/orvi-lk.ini"
ORVIPRO_ROOT=$lk_root nohup "$bin/orvi-lk" >"$ORVIPRO_ROOT/run/orvi-lk.out" 2>&1 &
echo $! >"$ORVIPRO_ROOT/run/orvi-lk.pid"
"$bin/orvi-demo-root" --set OrviSafeLK PORTNUM "$lk_port"
"$bin/orvi-demo-root" --set OrviSafeLK IP01 127.0.0.2
"$bin/orvi-demo-root" --set OrviSafeLK PASSWD01 -899311408
"$bin/orvi-demo-root" --set OrviSafeLK ShutDown01 1
"$bin/orvi-demo-root" --set OrviSafeLK Message01 1

"$bin/orvi-demo-root" --install-service "$bin/OrviProSv"
sleep 6
echo
echo "service status: $(cat "$ORVIPRO_ROOT/run/orvipro/OrviPro.status" 2>/dev/null || echo none)"
echo "program log ($ORVIPRO_ROOT/var/lib/orvipro/orvisafelog.log):"
tr -d '\r' <"$ORVIPRO_ROOT/var/lib/orvipro/orvisafelog.log" | tail -n 6
echo "what the service sent to the UPS so far:"
tail -n 5 "$ORVIPRO_ROOT/run/upssim-frames.txt"
echo "what the service sees (orvipro-status):"
"$bin/orvipro-status" || true
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$web_port") 2>/dev/null && break
  sleep 0.2
done
echo
echo "web interface (the service started OrviProHttp): http://127.0.0.1:$web_port/"
cat <<TXT

The service polls the simulated UPS. Open the Monitor page in a browser on this computer:
  http://127.0.0.1:$web_port/
(root and members of the group orvipro get in without a password; anyone else logs in as
user "demo", password "demo")
See what it sees (exit code 0 normal, 1 on battery or a
fault, 2 service not running, 3 no communication; --json for other programs):
  ORVIPRO_ROOT=$ORVIPRO_ROOT $bin/orvipro-status
  ORVIPRO_ROOT=$ORVIPRO_ROOT $bin/orvipro-status --watch 1
Change what the UPS reports, for example a mains failure and its return:
  ORVIPRO_ROOT=$ORVIPRO_ROOT $bin/upsctl mains off
  ORVIPRO_ROOT=$ORVIPRO_ROOT $bin/upsctl mains on
  ORVIPRO_ROOT=$ORVIPRO_ROOT $bin/upsctl input 96.0 50
and read the logs (text, --csv or --json; --tail N, --since, --event N, --follow):
  ORVIPRO_ROOT=$ORVIPRO_ROOT $bin/orvipro-log events
  ORVIPRO_ROOT=$ORVIPRO_ROOT $bin/orvipro-log --tail 10 --follow
The program log lies in $ORVIPRO_ROOT/var/lib/orvipro/.
Order a shutdown with a UPS restart after 30 minutes (the power action is a dry run recorded in
$ORVIPRO_ROOT/run/orvipro/power.log):
  ORVIPRO_ROOT=$ORVIPRO_ROOT $bin/OrviProDownU /m1 /u30 /d20
The peer computer (orvi-lk on 127.0.0.2) writes what it gets to $ORVIPRO_ROOT/run/orvi-lk.out;
after a mains failure that runs through the shutdown wait it records its own (dry-run) shutdown in
$lk_root/run/orvipro/power.log.
To stop everything and remove the demo:
  ORVIPRO_ROOT=$ORVIPRO_ROOT $bin/orvi-demo-root --stop-service; kill \$(cat $ORVIPRO_ROOT/run/upssim.pid) \$(cat $ORVIPRO_ROOT/run/orvi-lk.pid); rm -rf $ORVIPRO_ROOT
TXT
