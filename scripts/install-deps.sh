#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need, when they are missing.
# Safe to run again: it only calls apt-get when something is absent.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  clang libclang-rt-14-dev          # sanitizers and libFuzzer
  libgtest-dev libgmock-dev libbenchmark-dev
  libc-bin                          # iconv with CP932 and ISO-2022-JP (glibc)
  faketime libfaketime              # end-to-end tests of schedules run on a set clock
  msmtp                             # the mail program the service runs for every mail
  ccache                            # keeps rebuilds of unchanged sources short
  libmicrohttpd-dev                 # the web server's HTTP layer
  chromium                          # a real browser loads the Monitor page in the web test
  chromium-driver                   # the browser test of the log pages drives it through WebDriver
  fonts-ipafont-gothic              # Japanese glyphs in that browser's screenshot
  libacl1-dev                       # access rights on files and folders (POSIX ACLs)
  nftables iproute2                 # the firewall test in network namespaces of its own
  libnewt-dev                       # the settings dialogs on the terminal (orvicmn, orvintw)
  tmux                              # end-to-end tests drive the dialogs in a terminal of their own
  gcab libarchive-dev               # the installer's cabinet: made by the bundle, read by setup
  dpkg-dev                          # dpkg-shlibdeps: the Debian package's dependencies
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
