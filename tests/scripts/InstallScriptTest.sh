#!/usr/bin/env bash
# scripts/install.sh against a built build folder (--no-build): it lists and removes only
# what it made, refuses names with control characters, and an install that fails half way
# leaves nothing behind.
#   InstallScriptTest.sh SOURCE-DIR BUILD-DIR
set -uo pipefail
src=$1
build=$2
script=$src/scripts/install.sh
work=$(mktemp -d)
: > "$work/out"
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok   $1"; else echo "FAIL $1"; sed 's/^/     | /' "$work/out"; failures=$((failures + 1)); fi
}
fails() { ! "$@"; }
in_dir() { (cd "$1" && shift && "$@"); }
run_install() {  # run_install XDG_DATA_HOME ARGS...
  XDG_DATA_HOME=$1 bash "$script" --no-build --build-dir "$build" "${@:2}" > "$work/out" 2>&1
}

# 1. A folder the player had inside the prefix survives install and uninstall; what the
#    install made goes.
data=$work/data1
prefix=$work/games/霁岩
mkdir -p "$prefix/saves" "$data"
echo mine > "$prefix/notes.txt"
check "install into a folder the player already uses" run_install "$data" --prefix "$prefix"
check "the manifest lists no folder that existed before" \
  bash -c '! grep -qx "d $1" "$2" && ! grep -qx "d $1/saves" "$2"' _ "$prefix" "$prefix/.zor-install-manifest"
check "the game is installed" test -x "$prefix/ZorGame" -a -f "$prefix/bin/qd.dat" -a -f "$data/applications/org.zor.ZorGame.desktop"
check "uninstall" run_install "$data" --uninstall --prefix "$prefix"
check "the player's empty folder and file stay" test -d "$prefix/saves" -a -f "$prefix/notes.txt"
check "the game's files are gone" test ! -e "$prefix/ZorGame" -a ! -e "$prefix/bin" -a ! -e "$prefix/.zor-install-manifest" \
  -a ! -e "$data/applications/org.zor.ZorGame.desktop"

# 2. Control characters in a name are refused before anything is made.
for bad in $'line\nbreak' $'carriage\rreturn' $'tab\there' $'esc\033x'; do
  target="$work/bad/$bad"
  check "refuses $(printf '%q' "$bad")" fails run_install "$work/data2" --prefix "$target"
  check "made nothing for $(printf '%q' "$bad")" test ! -e "$work/bad" -a ! -e "$work/data2/applications"
done
check "refuses an XDG_DATA_HOME with a line break" fails run_install "$work/data"$'\n'"x" --prefix "$work/p3"
check "made nothing for it" test ! -e "$work/p3"

# 3. A failure half way (the desktop entry's folder cannot be made) removes what the
#    install had made and leaves no manifest.
data=$work/data4
mkdir -p "$data"
: > "$data/applications"  # a file where the folder should go
prefix=$work/p4/霁岩
check "a failing install fails" fails run_install "$data" --prefix "$prefix"
check "it says it removed what it made" grep -q "removing what it had made" "$work/out"
check "nothing of it stays" test ! -e "$work/p4" -a ! -e "$data/icons"
check "the file in the way is untouched" test -f "$data/applications"

# 4. Uninstall removes only listed names inside the install's folders: a manifest line
#    naming something elsewhere, relative or with "..", is skipped.
data=$work/data5
prefix=$work/p5
check "install" run_install "$data" --prefix "$prefix"
mkdir -p "$work/elsewhere"
echo keep > "$work/elsewhere/file"
echo keep > "$work/relative"
{
  echo "f $work/elsewhere/file"
  echo "f relative"
  echo "f $prefix/../relative"
  echo "d $work/elsewhere"
} >> "$prefix/.zor-install-manifest"
check "uninstall" in_dir "$work" run_install "$data" --uninstall --prefix "$prefix"
check "files outside the install stay" test -f "$work/elsewhere/file" -a -f "$work/relative"
check "the install is gone" test ! -e "$prefix"

echo "$failures failure(s)"
[ $failures = 0 ]
