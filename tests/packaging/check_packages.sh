#!/usr/bin/env bash
# The packages of a build folder, as a user gets them: cpack makes the two .deb files and the
# portable archive from the build's install rules; the .deb files are unpacked into a scratch
# root (dpkg -x) and their programs run from there against the system's Qt.
#   check_packages.sh BUILD_DIR PREFIX VERSION VERSION_NUMBER
set -euo pipefail
build=$1 prefix=$2 version=$3 number=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check_packages: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G "DEB;TGZ" -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1 \
    || { cat "$scratch/cpack.log"; fail "cpack failed"; }
console_deb=$(echo "$scratch"/pkg/fleet-console_"$version"-1_*.deb)
fleetd_deb=$(echo "$scratch"/pkg/fleetd_"$version"-1_*.deb)
archive=$(echo "$scratch"/pkg/fleet-console-"$version"-linux-*.tar.gz)
for f in "$console_deb" "$fleetd_deb" "$archive"; do
    [ -f "$f" ] || { ls -l "$scratch/pkg"; fail "missing $f"; }
done

# Depends as dpkg-shlibdeps computed them, plus what it cannot see.
console_depends=$(dpkg-deb -f "$console_deb" Depends)
fleetd_depends=$(dpkg-deb -f "$fleetd_deb" Depends)
for lib in libqt6core6 libqt6webenginecore6 libqt6widgets6 libcurl4 libnettle8 libhogweed6 libgdal32 qt6-qpa-plugins; do
    grep -q "$lib" <<<"$console_depends" || fail "fleet-console does not depend on $lib: $console_depends"
done
for lib in libqt6core6 libqt6sql6 libqt6sql6-sqlite libqt6network6; do
    grep -q "$lib" <<<"$fleetd_depends" || fail "fleetd does not depend on $lib: $fleetd_depends"
done
dpkg-deb -f "$fleetd_deb" Recommends | grep -q libqt6sql6-psql || fail "fleetd does not recommend the PostgreSQL driver"
grep -q libqt6webengine <<<"$fleetd_depends" && fail "fleetd depends on the browser engine: $fleetd_depends"
dpkg-deb --info "$fleetd_deb" conffiles | grep -qx /etc/fleetd/fleetd.conf || fail "fleetd.conf is no conffile"
dpkg-deb --info "$fleetd_deb" postinst | grep -q systemd-sysusers || fail "fleetd has no postinst making its user"

root="$scratch/root"
dpkg -x "$console_deb" "$root"
dpkg -x "$fleetd_deb" "$root"
bin="$root$prefix/bin"
share="$root$prefix/share"

out=$("$bin/fleet-console" --version)
[ "$out" = "fleet-console $version ($number)" ] || fail "fleet-console --version said: $out"
[ "$(cat "$share/fleet-console/version")" = "$number" ] || fail "the installed version file differs"
# The help is read whole before it is searched: grep -q ends at the first match, and a program
# still writing into the closed pipe would end with SIGPIPE, which pipefail counts as a failure.
help=$("$bin/fleet-console" --help) || fail "fleet-console --help"
grep -q -- "--app-dir" <<<"$help" || fail "fleet-console --help has no --app-dir"
help=$("$bin/fleetd" --help) || fail "fleetd --help"
grep -q -- "--config" <<<"$help" || fail "fleetd --help has no --config"
grep -q -- "--jt808-port" <<<"$help" || fail "fleetd --help has no --jt808-port"
[ "$("$bin/fleetd" --version)" = "fleetd $version ($number)" ] || fail "fleetd --version"
[ "$("$bin/fleetctl" pinyin 中)" = "Z" ] || fail "fleetctl pinyin 中 said: $("$bin/fleetctl" pinyin 中)"
[ "$("$bin/fleetctl" --version)" = "fleetctl $version ($number)" ] || fail "fleetctl --version"
updater="$root$prefix/libexec/fleet-console/fleet-update"
[ "$("$updater" --version)" = "fleet-update $version ($number)" ] || fail "fleet-update --version"
"$updater" --help | grep -q -- "--rollback" || fail "fleet-update --help"
# A console of the system's packages is never changed by the updater.
set +e
out=$("$updater" --no-restart http://127.0.0.1:9/up3g "$prefix/bin/fleet-console" 2>&1)
code=$?
set -e
[ "$code" = 6 ] || fail "fleet-update on $prefix/bin/fleet-console ended with $code: $out"

[ -f "$share/fleet-console/maps/demo/china.gst" ] || fail "no demo map"
[ -f "$share/fleetd/places.txt" ] || fail "no place table"
[ -f "$root/etc/fleetd/fleetd.conf" ] || fail "no fleetd.conf"
grep -q "^ExecStart=$prefix/bin/fleetd --config /etc/fleetd/fleetd.conf" "$root$prefix/lib/systemd/system/fleetd.service" \
    || fail "fleetd.service does not start $prefix/bin/fleetd"
[ -f "$root$prefix/lib/sysusers.d/fleetd.conf" ] || fail "no sysusers.d entry"
out=$(desktop-file-validate "$share/applications/cn.duduviruvaro.FleetConsole.desktop" 2>&1) && [ -z "$out" ] || fail "desktop entry: $out"
appstreamcli validate --no-net "$share/metainfo/cn.duduviruvaro.FleetConsole.metainfo.xml" >/dev/null
for size in 16 24 32 48 64 128 256; do
    icon="$share/icons/hicolor/${size}x${size}/apps/fleet-console.png"
    file "$icon" | grep -q "PNG image data, $size x $size" || fail "icon $icon"
done
[ -f "$share/icons/hicolor/scalable/apps/fleet-console.svg" ] || fail "no scalable icon"

# The portable archive: one folder holding the console's installation, without the server.
listing=$(tar -tzf "$archive")
tops=$(cut -d/ -f1 <<<"$listing" | sort -u)
[ "$tops" = "$(basename "$archive" .tar.gz)" ] || fail "the archive's top folders: $tops"
grep -qx "$tops/bin/fleet-console" <<<"$listing" || fail "no bin/fleet-console in the archive"
grep -qx "$tops/share/fleet-console/version" <<<"$listing" || fail "no version file in the archive"
grep -qx "$tops/libexec/fleet-console/fleet-update" <<<"$listing" || fail "no fleet-update in the archive"
grep -q "fleetd" <<<"$listing" && fail "the archive carries fleetd"
mkdir "$scratch/portable"
tar -xzf "$archive" -C "$scratch/portable"
out=$("$scratch/portable/$tops/bin/fleet-console" --version)
[ "$out" = "fleet-console $version ($number)" ] || fail "the portable console said: $out"
echo "check_packages: $(basename "$console_deb") $(basename "$fleetd_deb") $(basename "$archive") good"
