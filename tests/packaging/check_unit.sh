#!/usr/bin/env bash
# systemd's own check of the fleetd unit (systemd-analyze verify). Exit 77 (skipped) where
# systemd-analyze is not installed. The unit is checked as installed, with ExecStart pointed
# at the fleetd of this build, since the installed path need not exist here.
# The system user comes from the sysusers.d entry, made here in a scratch root.
#   check_unit.sh UNIT FLEETD SYSUSERS
set -euo pipefail
unit=$1 fleetd=$2 sysusers=$3
if ! command -v systemd-analyze >/dev/null 2>&1; then
    echo "check_unit: systemd-analyze is not installed"
    exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
sed "s|^ExecStart=[^ ]*|ExecStart=$fleetd|" "$unit" >"$scratch/fleetd.service"
grep -q "^ExecStart=$fleetd --config /etc/fleetd/fleetd.conf$" "$scratch/fleetd.service"
# verify prints its findings and fails on errors; warnings about the unit count too.
out=$(systemd-analyze verify --man=no "$scratch/fleetd.service" 2>&1) || { echo "$out"; exit 1; }
if grep -q "fleetd.service" <<<"$out"; then
    echo "$out"
    exit 1
fi
for key in ProtectSystem=strict ProtectHome=yes NoNewPrivileges=yes PrivateTmp=yes StateDirectory=fleetd User=fleetd \
    SystemCallErrorNumber=EPERM; do
    grep -qx "$key" "$unit" || { echo "check_unit: $key missing"; exit 1; }
done
if command -v systemd-sysusers >/dev/null 2>&1; then
    mkdir -p "$scratch/root/etc"
    systemd-sysusers --root="$scratch/root" "$sysusers" >/dev/null 2>&1
    grep -q '^fleetd:x:[0-9]*:[0-9]*:[^:]*:/var/lib/fleetd:/usr/sbin/nologin$' "$scratch/root/etc/passwd" \
        || { echo "check_unit: sysusers.d made no user fleetd"; cat "$scratch/root/etc/passwd"; exit 1; }
fi
echo "check_unit: fleetd.service verified"
