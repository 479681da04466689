#!/bin/sh
# unpack-packages.sh CPACK BUILD DIR: makes the Debian packages of the build folder BUILD with
# CPack into DIR/packages and unpacks every one into DIR/root, as dpkg would install them
# under /; DIR/elsewhere is an empty folder to run from (no data folder in it).
set -eu
cpack=$1 build=$2 dir=$3
rm -rf "$dir"
mkdir -p "$dir/packages" "$dir/root" "$dir/elsewhere"
cd "$build"
"$cpack" -G DEB -B "$dir/packages" >"$dir/cpack.log" 2>&1 || { cat "$dir/cpack.log" >&2; exit 1; }
for deb in "$dir"/packages/*.deb; do
    dpkg-deb -x "$deb" "$dir/root"
done
ls "$dir"/packages/*.deb
