#!/usr/bin/env bash
# The demo installation script (bin/install.bat): after a successful install it removes the
# download, ends the launcher of its folder and starts it again, in a program folder (the
# launcher is the folder's ZorGame) and in a player's own folder (ZorGame is a link to the
# installed launcher); a failing installer ends it with the installer's status.
#   DemoInstallScriptTest.sh SOURCE-DIR LAUNCHER-STUB
set -uo pipefail
src=$1
stub=$2
work=$(mktemp -d)
started=()
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi
}
# The processes whose executable is the file $1.
running() {
  local exe pids=()
  for exe in /proc/[0-9]*/exe; do
    [ "$(readlink "$exe" 2>/dev/null)" = "$1" ] && { pid=${exe#/proc/}; pids+=("${pid%/exe}"); }
  done
  echo "${pids[@]}"
}
wait_for() {  # wait_for COMMAND...: up to 20 s
  for _ in $(seq 200); do "$@" && return 0; sleep 0.1; done
  return 1
}
starts() { [ -f "$1/starts" ] && wc -l < "$1/starts" || echo 0; }
starts_are() { [ "$(starts "$1")" = "$2" ]; }

# make_folder DIR: a folder with the script and a downloaded installer that succeeds.
make_folder() {
  mkdir -p "$1/bin" "$1/temp"
  cp "$src/tools/demo/install.bat" "$1/bin/install.bat"
  printf '#!/bin/sh\necho installed > "$1/installed"\n' > "$1/temp/霁岩安装包.exe"
}

for kind in program-folder players-folder; do
  folder=$work/$kind/霁岩
  make_folder "$folder"
  if [ $kind = program-folder ]; then
    launcher=$folder/ZorGame
    cp "$stub" "$launcher"
  else
    launcher=$work/$kind/installed/ZorGame
    mkdir -p "$(dirname "$launcher")"
    cp "$stub" "$launcher"
    ln -s "$launcher" "$folder/ZorGame"
  fi
  (cd "$folder" && exec "$launcher") &
  first=$!
  started+=("$first")
  check "$kind: the launcher runs" wait_for starts_are "$folder" 1
  check "$kind: the script succeeds" sh "$folder/bin/install.bat"
  check "$kind: the installer ran and its download is gone" test -f "$folder/installed" -a ! -e "$folder/temp/霁岩安装包.exe"
  check "$kind: the running launcher was ended" wait_for bash -c "! kill -0 $first 2>/dev/null"
  check "$kind: the launcher was started again" wait_for starts_are "$folder" 2
  again=$(tail -n 1 "$folder/starts")
  started+=("$again")
  check "$kind: the new launcher is the installed one, in the folder" test "$(running "$launcher")" = "$again"
done

# No launcher in the folder: the install succeeds and nothing is started.
folder=$work/alone
make_folder "$folder"
check "without a launcher the script succeeds" sh "$folder/bin/install.bat"
check "and starts nothing" test ! -e "$folder/starts"

# A failing installer: its status, and the download stays for the launcher to report.
folder=$work/failing
make_folder "$folder"
printf '#!/bin/sh\nexit 3\n' > "$folder/temp/霁岩安装包.exe"
sh "$folder/bin/install.bat"
check "a failing installer ends the script with its status" test $? = 3

echo "$failures failure(s)"
[ $failures = 0 ]
