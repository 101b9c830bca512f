#!/usr/bin/env bash
# Makes the Debian package from a release bundle:
#
#   bash scripts/make-deb.sh BUNDLE_DIR OUT_DIR VERSION
#
# The package carries the bundle in /usr/lib/orvipro/bundle. Its maintainer scripts do what a
# person does with the bundle: postinst runs `setup --yes` (a fresh install, or an update that
# keeps the settings), prerm on removal runs `remove --yes`; purge then finds nothing left. With
# ORVIPRO_ROOT set the scripts work inside that root, as setup and remove do.
set -euo pipefail

bundle=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
version=$3
arch=$(dpkg --print-architecture)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pkg=$work/pkg
mkdir -p "$pkg/DEBIAN" "$pkg/usr/lib/orvipro/bundle" "$pkg/usr/share/doc/orvisafe-pro"
cp -p "$bundle"/setup "$bundle"/remove "$bundle"/SETUP.INF "$bundle"/orvipro.cab "$bundle"/MANIFEST \
      "$bundle"/lib*.so* "$pkg/usr/lib/orvipro/bundle/"
[ -f "$bundle/LICENSE.txt" ] && cp "$bundle/LICENSE.txt" "$pkg/usr/lib/orvipro/bundle/"

# The libraries of the machine that the programs in the cabinet and beside setup need.
mkdir -p "$work/shl/debian" "$work/cab"
printf 'Source: orvisafe-pro\n\nPackage: orvisafe-pro\nArchitecture: any\n' > "$work/shl/debian/control"
(cd "$work/cab" && gcab -x "$bundle/orvipro.cab" >/dev/null)
mapfile -t elves < <(find "$work/cab" "$pkg/usr/lib/orvipro/bundle" -type f \
                       -exec sh -c 'head -c4 "$1" | grep -q ELF' _ {} \; -print)
depends=$(cd "$work/shl" && dpkg-shlibdeps -O --ignore-missing-info -l"$work/cab" "${elves[@]}" 2>/dev/null |
          sed -n 's/^shlibs:Depends=//p' || true)

cat > "$pkg/DEBIAN/control" <<CONTROL
Package: orvisafe-pro
Version: $version
Architecture: $arch
Maintainer: OrviSafe Pro developers <orvisafe-pro@localhost>
Depends: ${depends:-libc6}
Recommends: msmtp
Section: admin
Priority: optional
Description: UPS monitor service with web interface
 OrviSafe Pro watches an uninterruptible power supply on a serial line or
 USB, records its measurements and events, tells people about power
 failures, and shuts the computer down in an orderly way.
CONTROL

cat > "$pkg/DEBIAN/postinst" <<'SCRIPT'
#!/bin/sh
# Installs (or updates) the system from the bundle, as `setup --yes` does by hand.
set -e
if [ "$1" = configure ]; then
  "${ORVIPRO_ROOT:-}/usr/lib/orvipro/bundle/setup" --yes </dev/null
fi
exit 0
SCRIPT

cat > "$pkg/DEBIAN/prerm" <<'SCRIPT'
#!/bin/sh
# Takes the system off the machine when the package is removed; an upgrade keeps it (the new
# package's postinst updates it in place).
set -e
case "$1" in
  remove|deconfigure)
    "${ORVIPRO_ROOT:-}/usr/lib/orvipro/bundle/remove" --yes </dev/null || true
    ;;
esac
exit 0
SCRIPT

cat > "$pkg/DEBIAN/postrm" <<'SCRIPT'
#!/bin/sh
# Purge: remove has already deleted the settings with the data folder; drop an empty registry
# folder left behind.
set -e
if [ "$1" = purge ]; then
  rmdir "${ORVIPRO_ROOT:-}/etc/orvipro" 2>/dev/null || true
fi
exit 0
SCRIPT
chmod 0755 "$pkg/DEBIAN/postinst" "$pkg/DEBIAN/prerm" "$pkg/DEBIAN/postrm"
printf 'OrviSafe Pro for Linux. The programs are in orvipro.cab of /usr/lib/orvipro/bundle.\n' \
  > "$pkg/usr/share/doc/orvisafe-pro/README"

deb="$out/orvisafe-pro_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$pkg" "$deb" >/dev/null
echo "package: $deb"
