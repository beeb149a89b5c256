#!/usr/bin/env bash
# Builds the package for the package tests and checks it as a distribution would.
#   make-test-package.sh SOURCE-DIR WORK-DIR [CMAKE-ARGS...]
# WORK-DIR receives a fresh key pair (update.pub, update.key), the update server address
# the package is built for (server: a free port of 127.0.0.1 at this moment), the package
# (out/*.deb), its build folder (build/, kept between runs so that a second run only
# rebuilds what the new address changes) and the demo site signed for them
# (build/demo-site/).
set -euo pipefail
source_dir=$1
work=$2
shift 2
mkdir -p "$work"
rm -rf "$work/out" "$work/check"
rm -f "$work/update.pub" "$work/update.key" "$work/server"
minisign -G -W -p "$work/update.pub" -s "$work/update.key" > /dev/null
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
server=http://127.0.0.1:$port/
deb=$("$source_dir/scripts/package.sh" --update-server "$server" --update-key "$work/update.pub" \
        --output "$work/out" --build-dir "$work/build" -- -DZOR_DEMO_SECRET_KEY="$work/update.key" "$@" | tail -n 1)
[ -f "$deb" ] || { echo "no package built" >&2; exit 1; }
# The demo site for this address, signed with this key by the same build (made afresh: the
# build fills the address into the files it signs).
rm -rf "$work/build/demo-site"
cmake --build "$work/build" --target zor_demo_site

# lintian: no errors (its warnings and notes are shown).
lintian --info "$deb" 2>&1 | tee "$work/lintian.log"
if grep -q '^E: ' "$work/lintian.log"; then echo "lintian reports errors" >&2; exit 1; fi
mkdir -p "$work/check"
dpkg-deb -x "$deb" "$work/check"
appstreamcli validate --no-net "$work/check/usr/share/metainfo/org.zor.ZorGame.metainfo.xml"
desktop-file-validate "$work/check/usr/share/applications/org.zor.ZorGame.desktop"
# The address and key are built into the launcher.
grep -qF "$server" "$work/check/usr/lib/zor-jiyan/ZorGame"
grep -qF "$(sed -n 2p "$work/update.pub")" "$work/check/usr/lib/zor-jiyan/ZorGame"
echo "$server" > "$work/server"
echo "package: $deb for $server"
