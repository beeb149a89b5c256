#!/bin/sh
# 霁岩 installer: a shell script followed by a gzip-compressed tar of the game files.
#   sh 霁岩安装包.exe PROGRAM-FOLDER
# Every file of the archive replaces its counterpart in PROGRAM-FOLDER atomically: it is
# unpacked into a folder inside PROGRAM-FOLDER (same file system) and renamed over the old
# file, so a player never finds a half-written game; on any failure nothing is replaced.
set -eu
target=${1:-}
if [ -z "$target" ] || [ ! -d "$target" ] || [ ! -w "$target" ]; then
  echo "installer: usage: sh $0 PROGRAM-FOLDER (an existing, writable folder)" >&2
  exit 2
fi
work=$(mktemp -d "$target/.install.XXXXXX")
trap 'rm -rf "$work"' EXIT
line=$(awk '/^__ZOR_ARCHIVE_BELOW__$/ { print NR + 1; exit }' "$0")
if [ -z "$line" ]; then
  echo "installer: $0 carries no archive" >&2
  exit 1
fi
mkdir "$work/files"
tail -n +"$line" "$0" | tar -xzf - -C "$work/files" --no-same-owner
# Unpacked whole first: a damaged archive fails above and replaces nothing.
(cd "$work/files" && find . -type f -print) > "$work/list"
while IFS= read -r f; do
  f=${f#./}
  case "$(dirname -- "$f")" in .) ;; *) mkdir -p -- "$target/$(dirname -- "$f")" ;; esac
  mv -f -- "$work/files/$f" "$target/$f"
done < "$work/list"
echo "installer: installed into $target"
exit 0
__ZOR_ARCHIVE_BELOW__
