#!/bin/sh
# The installation script of the program folder. The launcher runs it (hidden, without
# arguments, from wherever the launcher was started) after it has downloaded the installer
# "temp/霁岩安装包.exe"; it runs that installer for this program folder. As real installers
# do, a successful install then removes the downloaded file, ends the launcher of this
# program folder that is still running, and starts it again, so the player goes on
# with the new version. A failure ends the script with the installer's status, and the
# launcher takes it for a failed download.
set -eu
bin=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd -P)
folder=$(dirname -- "$bin")
installer="$folder/temp/霁岩安装包.exe"
if [ ! -f "$installer" ]; then
  echo "install.bat: no installer at $installer" >&2
  exit 1
fi
# The installer is a shell archive; it is read by the shell, never made executable here.
/bin/sh "$installer" "$folder"
rm -f -- "$installer"

# The launchers of this program folder still running: processes whose executable is its
# ZorGame (also when an update has replaced the file under them). In a player's own folder
# ZorGame is a link to the installed launcher, which is the one to end and start again.
launcher=$(readlink -f -- "$folder/ZorGame") || exit 0
[ -x "$launcher" ] || exit 0
pids=
for exe in /proc/[0-9]*/exe; do
  target=$(readlink -- "$exe" 2>/dev/null) || continue
  case "$target" in
    "$launcher" | "$launcher (deleted)") pid=${exe#/proc/}; pids="$pids ${pid%/exe}" ;;
  esac
done
[ -n "$pids" ] || exit 0
for pid in $pids; do kill -TERM "$pid" 2>/dev/null || true; done
# Gone before the new one starts, or the new one would take it for a second start.
tries=0
while [ $tries -lt 100 ]; do
  alive=
  for pid in $pids; do if kill -0 "$pid" 2>/dev/null; then alive=1; fi; done
  [ -n "$alive" ] || break
  tries=$((tries + 1))
  sleep 0.1
done
# In a session of its own: the new launcher does not belong to the ended one's process
# group (nor to this script's), so nothing that ends that group ends it too.
cd -- "$folder"
setsid "$launcher" < /dev/null > /dev/null 2>&1 &
exit 0
