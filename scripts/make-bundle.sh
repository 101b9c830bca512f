#!/usr/bin/env bash
# Makes the release bundle from a build folder:
#
#   bash scripts/make-bundle.sh BUILD_DIR OUT_DIR
#
# OUT_DIR receives setup and remove with the shared libraries they load, SETUP.INF, the cabinet
# orvipro.cab (gcab) holding the installation folder as `cmake --install` stages it (every shipped
# program and library, the web site), and MANIFEST (the cabinet's files with their SHA-256 sums).
# Run setup from OUT_DIR to install. The list of files comes from the build's install rules.
set -euo pipefail

build=$(cd "$1" && pwd)
out=$2
src=$(cd "$(dirname "$0")/.." && pwd)

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --component orvipro --prefix "$stage/files" >/dev/null

mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out/orvipro.cab" "$out/SETUP.INF" "$out/MANIFEST" "$out/setup" "$out/remove" "$out"/lib*.so*

(
  cd "$stage/files"
  mapfile -t files < <(find . -type f -printf '%P\n' | LC_ALL=C sort)
  gcab -c -z "$out/orvipro.cab" "${files[@]}"
  sha256sum "${files[@]}" > "$out/MANIFEST"
)

# setup and remove run from the bundle folder: they need the system's libraries beside them.
cp -p "$stage/files/setup" "$stage/files/remove" "$out/"
cp -p "$stage/files"/lib*.so* "$out/"
cp "$src/setup/SETUP.INF" "$out/SETUP.INF"
echo "bundle: $out ($(wc -l < "$out/MANIFEST") files in orvipro.cab)"
