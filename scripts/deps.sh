#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those missing.
# Usage: scripts/deps.sh [build|run|test|bench|assets|package|all]   (default: all)
set -euo pipefail

build_pkgs=(
  build-essential cmake pkg-config ninja-build
  libfmt-dev libcurl4-openssl-dev nlohmann-json3-dev libcli11-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libgmime-3.0-dev libsodium-dev
  libcpp-httplib-dev libssl-dev fonts-wqy-zenhei
)
test_pkgs=(
  googletest libgtest-dev libgmock-dev libcpp-httplib-dev libssl-dev
  xvfb xdotool imagemagick x11-utils curl python3
  libclang-rt-14-dev clang-14
  xcompmgr dbus dbus-x11 at-spi2-core libatspi2.0-dev gir1.2-atspi-2.0 python3-gi
  libx11-dev libgdk-pixbuf-2.0-dev libcairo2-dev libglib2.0-dev
  minisign desktop-file-utils dpkg-dev binutils lintian appstream util-linux
  nginx openssl weston xfwm4
)
# scripts/run.sh: the demo server and, without a display, the GUI bench that plays the road
# (its configuration includes the test folders, hence GoogleTest).
run_pkgs=(
  libcpp-httplib-dev libssl-dev googletest libgtest-dev libgmock-dev
  xvfb xdotool x11-utils imagemagick xcompmgr dbus dbus-x11 at-spi2-core libatspi2.0-dev
  gir1.2-atspi-2.0 python3 python3-gi libx11-dev procps minisign weston
)
bench_pkgs=(
  libbenchmark-dev libpugixml-dev libtinyxml2-dev libxml2-dev curl libcpp-httplib-dev
  libgtk-3-dev shared-mime-info khronos-api iso-codes unicode-cldr-core fontconfig-config minisign
  nginx valgrind
)
# scripts/package.sh: the dependencies of the programs (dpkg-shlibdeps) and the package.
package_pkgs=(dpkg-dev binutils)
# assets/generate.py (run with /usr/bin/python3): cairo and Pango through GObject introspection.
assets_pkgs=(
  python3 python3-gi python3-gi-cairo python3-cairo gir1.2-pango-1.0 gir1.2-gtk-3.0
  fonts-wqy-zenhei
)

want=()
case "${1:-all}" in
  build) want=("${build_pkgs[@]}") ;;
  run)   want=("${build_pkgs[@]}" "${run_pkgs[@]}") ;;
  test)  want=("${build_pkgs[@]}" "${test_pkgs[@]}") ;;
  bench) want=("${build_pkgs[@]}" "${bench_pkgs[@]}") ;;
  assets) want=("${assets_pkgs[@]}") ;;
  package) want=("${build_pkgs[@]}" "${package_pkgs[@]}") ;;
  all)   want=("${build_pkgs[@]}" "${run_pkgs[@]}" "${test_pkgs[@]}" "${bench_pkgs[@]}" "${assets_pkgs[@]}" "${package_pkgs[@]}") ;;
  *) echo "usage: $0 [build|run|test|bench|assets|package|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# de-duplicate
if [ ${#missing[@]} -gt 0 ]; then
  mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
