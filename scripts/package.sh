#!/usr/bin/env bash
# Builds the Debian package a player installs: the launcher with the operator's update
# server and key built in, the game shell and the program folder's files under
# /usr/lib/zor-jiyan/, the command zor-jiyan, the desktop entry, the icons, the AppStream
# data and the manual page.
#
#   scripts/package.sh --update-server URL --update-key KEY [--version a.b.c.d]
#                      [--output DIR] [--build-dir B] [--maintainer "Name <mail>"]
#                      [--homepage URL] [--screenshot URL] [-- CMAKE-ARGS...]
#
# URL is the update server's base address (ends in "/"); KEY the minisign public key
# that signs its files: the .pub file or its second line (RW...). The package is written
# to DIR (default build/) as zor-jiyan_<version>_<arch>.deb and its path printed last.
# B (default build/package) is the build folder, configured for Release with the
# distribution's build flags; CMAKE-ARGS go to its configuration. The screenshot defaults
# to URL + "screenshots/launcher.png" (publish docs/launcher.png there).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

server=
key=
version=1.0.0.1
output=build
build=build/package
maintainer="Zor Jiyan Operators <packages@zor.invalid>"
homepage=
screenshot=
cmake_args=()
usage() {
  echo "usage: $0 --update-server URL --update-key KEY [--version a.b.c.d] [--output DIR] [--build-dir B]" \
       "[--maintainer TEXT] [--homepage URL] [--screenshot URL] [-- CMAKE-ARGS...]" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --update-server|--update-key|--version|--output|--build-dir|--maintainer|--homepage|--screenshot)
      [ $# -ge 2 ] || usage
      case "$1" in
        --update-server) server=$2 ;; --update-key) key=$2 ;; --version) version=$2 ;;
        --output) output=$2 ;; --build-dir) build=$2 ;; --maintainer) maintainer=$2 ;;
        --homepage) homepage=$2 ;; --screenshot) screenshot=$2 ;;
      esac
      shift 2 ;;
    --) shift; cmake_args=("$@"); break ;;
    *) usage ;;
  esac
done
[ -n "$server" ] || { echo "package.sh: --update-server is required (the players' update server)" >&2; exit 2; }
[ -n "$key" ] || { echo "package.sh: --update-key is required; make a key pair with: minisign -G -p zor-update.pub -s zor-update.key" >&2; exit 2; }
case "$server" in http://*/ | https://*/) ;; *) echo "package.sh: the update server must be an http(s) address ending in /: $server" >&2; exit 2 ;; esac
if [ -f "$key" ]; then key=$(sed -n 2p "$key"); fi
case "$key" in RW*) ;; *) echo "package.sh: not a minisign public key: $key" >&2; exit 2 ;; esac
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "package.sh: the version is four dotted numbers: $version" >&2; exit 2; }
homepage=${homepage:-$server}
screenshot=${screenshot:-${server}screenshots/launcher.png}
# The values go into the control file, the desktop entry and the AppStream data, one line each.
for value in "$server" "$maintainer" "$homepage" "$screenshot"; do
  case "$value" in *[[:cntrl:]]*) echo "package.sh: a control character in: $value" >&2; exit 2 ;; esac
done

scripts/deps.sh package

# The programs, built as the distribution builds: its hardening and optimisation flags.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
export CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
export LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOR_BUILD_TESTS=OFF \
  -DCMAKE_C_FLAGS_RELEASE= -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
  "-DCMAKE_C_FLAGS=$CFLAGS" "-DCMAKE_CXX_FLAGS=$CXXFLAGS" "-DCMAKE_EXE_LINKER_FLAGS=$LDFLAGS" \
  -DUpdateServerBaseUrl="$server" -DUpdatePublicKey="$key" -DZOR_FILE_VERSION="$version" ${cmake_args[@]+"${cmake_args[@]}"}
cmake --build "$build" -j "$(nproc)" --target zor_program_folder

arch=$(dpkg --print-architecture)
name=zor-jiyan
app=org.zor.ZorGame
date=$(date -u +%Y-%m-%d)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root=$stage/root
lib=$root/usr/lib/$name

# The program folder: read-only for players, who get a game folder of their own.
cmake --install "$build" --prefix "$lib" > /dev/null
rmdir "$lib/temp"
for program in ZorGame qdgame 霁岩; do
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$lib/$program"
done
mkdir -p "$root/usr/bin"
ln -s "../lib/$name/ZorGame" "$root/usr/bin/$name"

# The templates' @NAME@ placeholders; values are escaped for XML (in the AppStream data)
# and for sed's replacement text.
fill() {
  local xml=0 args=() pair value
  case "$1" in *.xml.in) xml=1 ;; esac
  for pair in "EXEC=$name" "VERSION=$version" "DATE=$date" "SERVER=$server" "HOMEPAGE=$homepage" \
              "SCREENSHOT=$screenshot" "DEVELOPER=${maintainer%% <*}"; do
    value=${pair#*=}
    if [ $xml = 1 ]; then
      value=$(printf '%s' "$value" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g')
    fi
    value=$(printf '%s' "$value" | sed -e 's/[\\|&]/\\&/g')
    args+=(-e "s|@${pair%%=*}@|$value|g")
  done
  sed "${args[@]}" "$1"
}
install -d "$root/usr/share/applications" "$root/usr/share/metainfo" "$root/usr/share/man/man6" \
  "$root/usr/share/doc/$name"
fill "assets/desktop/$app.desktop.in" > "$root/usr/share/applications/$app.desktop"
fill "assets/desktop/$app.metainfo.xml.in" > "$root/usr/share/metainfo/$app.metainfo.xml"
fill assets/desktop/zor-jiyan.6.in | gzip -9n > "$root/usr/share/man/man6/$name.6.gz"
for size in 16 32 48 64 128 256; do
  install -D -m 644 "assets/icons/zor-$size.png" "$root/usr/share/icons/hicolor/${size}x$size/apps/$app.png"
done
install -D -m 644 assets/icons/zor.svg "$root/usr/share/icons/hicolor/scalable/apps/$app.svg"
cat > "$root/usr/share/doc/$name/copyright" <<COPYRIGHT
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: $name
Comment: The launcher and game shell of the online game 霁岩 (Jiyan).

Files: *
Copyright: $(date -u +%Y) ${maintainer%% <*}
License: custom
 All rights reserved by the operators of the game.
COPYRIGHT
{
  printf '%s (%s) unstable; urgency=medium\n\n' "$name" "$version"
  printf '  * Package of the launcher for the update server %s.\n\n' "$server"
  printf ' -- %s  %s\n' "$maintainer" "$(date -u -R)"
} | gzip -9n > "$root/usr/share/doc/$name/changelog.gz"
find "$root" -type d -exec chmod 755 {} +
find "$root/usr/share" -type f -exec chmod 644 {} +

# The dependencies, from the libraries the programs link.
mkdir -p "$stage/debian" "$root/DEBIAN"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$name" "$name" > "$stage/debian/control"
depends=$(cd "$stage" && dpkg-shlibdeps -O -e"$lib/ZorGame" -e"$lib/qdgame" -e"$lib/霁岩" 2> "$stage/shlibdeps.log" |
          sed -n 's/^shlibs:Depends=//p') || { cat "$stage/shlibdeps.log" >&2; exit 1; }
size=$(du -k -s --exclude=DEBIAN "$root" | cut -f1)
cat > "$root/DEBIAN/control" <<CONTROL
Package: $name
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $size
Depends: $depends
Section: net
Priority: optional
Homepage: $homepage
Description: launcher of the online game Jiyan (霁岩)
 The launcher checks the update server for a newer version of the game and
 installs it, then shows the login page of the chosen server line; logging
 in opens the game in the game shell, a window of its own.
 .
 Every player gets a game folder of their own in ~/.local/share/zor-jiyan
 for the server lines, the downloads and the installed game.
CONTROL
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$root/DEBIAN/md5sums"
chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

mkdir -p "$output"
deb=$(cd "$output" && pwd)/${name}_${version}_$arch.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" > /dev/null
echo "$deb"
