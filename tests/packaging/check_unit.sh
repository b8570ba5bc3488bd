#!/usr/bin/env bash
# systemd's own check of the fleetd unit (systemd-analyze verify). Exit 77 (skipped) where
# systemd-analyze is not installed. The unit is checked as installed, with ExecStart pointed
# at the fleetd of this build, since the installed path need not exist here.
#   check_unit.sh UNIT FLEETD
set -euo pipefail
unit=$1 fleetd=$2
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
for key in ProtectSystem=strict ProtectHome=yes NoNewPrivileges=yes PrivateTmp=yes StateDirectory=fleetd User=fleetd; do
    grep -qx "$key" "$unit" || { echo "check_unit: $key missing"; exit 1; }
done
echo "check_unit: fleetd.service verified"
