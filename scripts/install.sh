#!/usr/bin/env bash
# Installs the game for the current user: a program folder the player can write to (the
# launcher keeps its data file and downloads below it), a desktop entry so that 霁岩
# appears in the desktop's menu, and the icon.
#
#   scripts/install.sh --update-key KEY [--prefix DIR] [--update-server URL] [--build-dir B]
#   scripts/install.sh [--prefix DIR] --build-dir B --no-build
#   scripts/install.sh --uninstall [--purge] [--prefix DIR]
#
# DIR defaults to ${XDG_DATA_HOME:-$HOME/.local/share}/zor-jiyan. URL is the update
# server's base address built into the launcher (ends in "/"; default: the build's,
# the demo server http://127.0.0.1:8765/). KEY is the operator's minisign public key that
# signs the update server's files: its "RW..." line or its .pub file (see README.md,
# "Signing the update server's files"); a build without one is refused, since the
# launcher would run any installer the network offers. Every file and folder the install
# makes is listed in DIR/.zor-install-manifest (folders that existed before are not);
# --uninstall removes exactly those (folders only when empty, so what the player's
# launcher wrote there stays) and reports what it left. An install that fails half way
# removes what it had made. Names with control characters are refused.
# --uninstall also says where the player's web data (cookies, local storage, cache) and
# the launcher's log are; --purge removes those as well.
# The build folder B defaults to build/release (built without the tests); --no-build
# installs what B holds as it is (built with its target zor_program_folder). Only the
# programs and files a player needs are installed: no tests, no publisher tools.
set -euo pipefail
cd "$(dirname "$0")/.."

data_home=${XDG_DATA_HOME:-$HOME/.local/share}
prefix=$data_home/zor-jiyan
server=
key=
uninstall=0
purge=0
build=build/release
do_build=1
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) [ $# -ge 2 ] || { echo "install.sh: --prefix needs a folder" >&2; exit 2; }; prefix=$2; shift 2 ;;
    --update-server) [ $# -ge 2 ] || { echo "install.sh: --update-server needs an address" >&2; exit 2; }; server=$2; shift 2 ;;
    --update-key) [ $# -ge 2 ] || { echo "install.sh: --update-key needs a key (RW...) or its .pub file" >&2; exit 2; }; key=$2; shift 2 ;;
    --build-dir) [ $# -ge 2 ] || { echo "install.sh: --build-dir needs a folder" >&2; exit 2; }; build=$2; shift 2 ;;
    --no-build) do_build=0; shift ;;
    --uninstall) uninstall=1; shift ;;
    --purge) purge=1; shift ;;
    *) echo "usage: $0 --update-key KEY [--prefix DIR] [--update-server URL] [--build-dir B] | [--prefix DIR] --build-dir B --no-build | --uninstall [--purge] [--prefix DIR]" >&2; exit 2 ;;
  esac
done
case "$prefix" in /*) ;; *) prefix=$PWD/$prefix ;; esac
prefix=${prefix%/}
# Names are written one a line into the install's manifest and into the desktop entry:
# control characters (line breaks, carriage returns, ...) are refused everywhere, and
# characters that the Exec line would need escaped are refused in the folder's name.
has_control() { case "$1" in *[[:cntrl:]]*) return 0 ;; *) return 1 ;; esac; }
for name in "$prefix" "$data_home"; do
  if has_control "$name"; then
    echo "install.sh: a folder name must not contain control characters (line breaks and the like): $(printf '%q' "$name")" >&2
    exit 2
  fi
done
case "$prefix" in
  *[\"\`\$\\%]*) echo "install.sh: the folder name must not contain \" \` \$ \\ or %: $prefix" >&2; exit 2 ;;
esac
case "$data_home" in /*) ;; *) echo "install.sh: XDG_DATA_HOME must be an absolute folder: $data_home" >&2; exit 2 ;; esac
manifest=$prefix/.zor-install-manifest
apps=$data_home/applications
icons=$data_home/icons/hicolor
# Named after the launcher's application id, the class of its windows, so that docks and
# task bars match the window to the entry.
app=org.zor.ZorGame
entry=$apps/$app.desktop
icon_sizes=(16 32 48 64 128 256)
# What the launcher and the game shell keep for the player outside the program folder:
# the web data of the pages, their cache, and the launcher's log of its last runs.
web_data=$data_home/zor
web_cache=${XDG_CACHE_HOME:-$HOME/.cache}/zor
state=${XDG_STATE_HOME:-$HOME/.local/state}/zor

# Removes what a manifest lists: files first, then folders, deepest first, each only when
# empty. A file counts only with an absolute name inside the install's folders, a folder
# with any absolute name; a line that is anything else (a name with control characters,
# a relative one, "..", a file elsewhere) is skipped.
remove_listed() {
  local line path
  while IFS= read -r line; do
    case "$line" in f\ *) ;; *) continue ;; esac
    path=${line#f }
    if listed_here "$path"; then rm -f -- "$path"; fi
  done < "$1"
  while IFS= read -r line; do
    case "$line" in d\ *) ;; *) continue ;; esac
    path=${line#d }
    if absolute_name "$path"; then printf '%s\t%s\n' "${#path}" "$path"; fi
  done < "$1" | sort -rn | cut -f2- | while IFS= read -r path; do rmdir -- "$path" 2>/dev/null || true; done
}
absolute_name() {
  has_control "$1" && return 1
  case "$1" in /*) ;; *) return 1 ;; esac
  case "$1/" in */../* | */./*) return 1 ;; esac
  return 0
}
listed_here() {
  absolute_name "$1" || return 1
  case "$1" in
    "$prefix"/* | "$apps"/* | "$data_home"/icons/*) return 0 ;;
    *) return 1 ;;
  esac
}

if [ $uninstall = 1 ]; then
  if [ ! -f "$manifest" ]; then
    echo "install.sh: nothing installed in $prefix (no $manifest)" >&2
    exit 1
  fi
  remove_listed "$manifest"
  rm -f -- "$manifest"
  rmdir -- "$prefix" 2>/dev/null || true
  if [ -d "$prefix" ]; then
    echo "uninstalled; kept what the game wrote in $prefix"
  else
    echo "uninstalled from $prefix"
  fi
  # What the programs keep for the player outside the program folder.
  for kept in "$web_data" "$web_cache" "$state"; do
    [ -d "$kept" ] || continue
    if [ $purge = 1 ]; then
      rm -rf -- "$kept"
      echo "removed $kept"
    else
      echo "kept $kept (the player's web data, cache and log; --purge removes them)"
    fi
  done
  exit 0
fi

if [ -e "$manifest" ]; then
  echo "install.sh: $prefix holds an install already; run $0 --uninstall --prefix '$prefix' first" >&2
  exit 1
fi

# The key: its base64 line, given as such or as the second line of a .pub file.
if [ -n "$key" ] && [ -f "$key" ]; then key=$(sed -n 2p -- "$key"); fi
if [ -n "$key" ] && ! [[ "$key" =~ ^RW[A-Za-z0-9+/]+=*$ ]]; then
  echo "install.sh: --update-key must be a minisign public key (RW...) or its .pub file" >&2
  exit 2
fi
if [ $do_build = 1 ]; then
  if [ -z "$key" ]; then
    echo "install.sh: --update-key is needed: the launcher accepts only update files signed by that key." >&2
    echo "            Make a key pair once with: minisign -G -p zor-update.pub -s zor-update.key" >&2
    echo "            then: $0 --update-key zor-update.pub ..." >&2
    exit 2
  fi
  scripts/deps.sh build
  config=(-DCMAKE_BUILD_TYPE=Release -DZOR_BUILD_TESTS=OFF -DZOR_DEMO_KEYS=OFF -DUpdatePublicKey="$key")
  [ -z "$server" ] || config+=(-DUpdateServerBaseUrl="$server")
  cmake -S . -B "$build" -G Ninja "${config[@]}"
  cmake --build "$build" -j "$(nproc)" --target zor_program_folder
elif [ -n "$server" ] || [ -n "$key" ]; then
  echo "install.sh: --update-server and --update-key need a build (drop --no-build)" >&2
  exit 2
fi

# What the install makes is listed in its manifest as it is made: the folders it creates
# (never one that existed before) and the files it writes. Should the install fail half
# way, everything listed so far is removed again, and no manifest is left.
stage=$(mktemp -d)
installed=0
finish() {
  local status=$?
  if [ $installed = 0 ] && [ -f "$stage/manifest" ]; then
    echo "install.sh: the install failed; removing what it had made" >&2
    remove_listed "$stage/manifest"
  fi
  rm -rf -- "$stage"
  exit $status
}
trap finish EXIT
: > "$stage/manifest"
record() {
  if has_control "$2"; then
    echo "install.sh: refusing a name with control characters: $(printf '%q' "$2")" >&2
    exit 1
  fi
  printf '%s %s\n' "$1" "$2" >> "$stage/manifest"
}
# Creates a folder with its missing parents, listing each one it creates.
make_dir() {
  local d=$1 missing=()
  while [ ! -d "$d" ]; do missing=("$d" "${missing[@]}"); d=$(dirname -- "$d"); done
  for d in "${missing[@]}"; do
    record d "$d"
    mkdir -- "$d"
  done
}
# Copies a file into place (mode kept), listing it first.
put_file() {
  make_dir "$(dirname -- "$2")"
  [ ! -e "$2" ] || [ -f "$2" ] || { echo "install.sh: $2 is in the way" >&2; exit 1; }
  record f "$2"
  cp -P --preserve=mode -- "$1" "$2.zor-part"
  mv -f -- "$2.zor-part" "$2"
}

# The program folder, laid out by the build in a scratch folder first, then copied.
cmake --install "$build" --prefix "$stage/tree" > "$stage/install.log"
make_dir "$prefix"
while IFS= read -r -d '' d; do
  make_dir "$prefix/${d#./}"
done < <(cd "$stage/tree" && find . -mindepth 1 -type d -print0)
while IFS= read -r -d '' f; do
  put_file "$stage/tree/${f#./}" "$prefix/${f#./}"
done < <(cd "$stage/tree" && find . -mindepth 1 ! -type d -print0)
make_dir "$prefix/temp"

# The icon, in every size the theme looks for.
for s in "${icon_sizes[@]}"; do
  put_file "assets/icons/zor-$s.png" "$icons/${s}x$s/apps/$app.png"
done
put_file assets/icons/zor.svg "$icons/scalable/apps/$app.svg"

# The desktop entry (the one the package installs too, started by the program folder's
# path), written whole and then renamed into place.
while IFS= read -r line; do
  if [ "$line" = "Exec=@EXEC@" ]; then
    printf 'Exec="%s/ZorGame"\nPath=%s\n' "$prefix" "$prefix"
  else
    printf '%s\n' "$line"
  fi
done < "assets/desktop/$app.desktop.in" > "$stage/$app.desktop"
if command -v desktop-file-validate > /dev/null; then
  desktop-file-validate "$stage/$app.desktop"
fi
chmod 644 "$stage/$app.desktop"
put_file "$stage/$app.desktop" "$entry"
install -m 644 "$stage/manifest" "$manifest.part"
mv -f -- "$manifest.part" "$manifest"
installed=1

echo "installed into $prefix"
echo "desktop entry $entry"
echo "remove with: $0 --uninstall --prefix '$prefix'"
