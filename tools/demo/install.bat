#!/bin/sh
# The installation script of the program folder. The launcher runs it (hidden, without
# arguments, from wherever the launcher was started) after it has downloaded the installer
# "temp/霁岩安装包.exe"; it runs that installer for this program folder.
set -eu
bin=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd)
folder=$(dirname -- "$bin")
installer="$folder/temp/霁岩安装包.exe"
if [ ! -f "$installer" ]; then
  echo "install.bat: no installer at $installer" >&2
  exit 1
fi
# The installer is a shell archive; it is read by the shell, never made executable here.
exec /bin/sh "$installer" "$folder"
