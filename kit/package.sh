#!/usr/bin/env bash
# Makes the Debian packages of a configured and built kit (./dev package
# builds it for /usr, then runs this) with CPack, checks them with lintian and
# prints their paths as its last lines.
#   kit/package.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: kit/package.sh BUILD_DIR}
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || {
    cat "$build/cpack.log" >&2
    exit 1
}
# Debian 12's CPack (not Debian 11's) gives a package with a library under
# /usr/lib maintainer scripts that run ldconfig, and no setting leaves them
# out; the library's package has the ldconfig trigger (debian/triggers) instead.
lib_deb=$(ls "$build"/libvantrasdk1.0_*.deb)
unpacked=$build/unpacked
rm -rf "$unpacked"
dpkg-deb -R "$lib_deb" "$unpacked"
for script in postinst postrm; do
    if [ -f "$unpacked/DEBIAN/$script" ] && grep -q ldconfig "$unpacked/DEBIAN/$script"; then
        rm "$unpacked/DEBIAN/$script"
    fi
done
dpkg-deb --root-owner-group -b "$unpacked" "$lib_deb" >/dev/null
rm -rf "$unpacked"
echo "== lintian"
lintian --fail-on error "$build"/*.deb
ls "$(cd "$build" && pwd)"/*.deb
