#!/usr/bin/env bash
# The main job: builds the launcher, the game shell and the demo, assembles a fresh demo
# program folder under build/demo/, starts the demo update server on 127.0.0.1 and starts
# ZorGame. The server is stopped when the programs have ended.
#
#   scripts/run.sh            the server announces nothing new: login page, then the game
#   scripts/run.sh --update   the server announces a newer version: the installer is
#                             downloaded and run, and it starts the launcher again, which
#                             shows the login page
#
# With a display the windows are yours: log in on the login page, quit the game with its
# "退出游戏" button.
# Without a display (no DISPLAY and no WAYLAND_DISPLAY) the road is played by itself on a
# private X server (zor-demo-play on the GUI bench): screenshots go to build/demo/, and the
# texts the launcher showed are printed. Exit status 0 only when the road was completed.
# ZOR_RUN_DESKTOP=wayland plays it on a private Wayland desktop (weston) instead, with the
# screenshots in build/demo/wayland/.
#
# ZOR_RUN_BUILD_DIR (default build/release) and ZOR_RUN_BUILD_TYPE (default Release) choose
# the build. The launcher's update server is fixed when it is built: the demo build uses
# http://127.0.0.1:8765/, so port 8765 must be free.
set -euo pipefail
cd "$(dirname "$0")/.."

update=0
case "${1:-}" in
  "") ;;
  --update) update=1 ;;
  *) echo "usage: $0 [--update]" >&2; exit 2 ;;
esac

port=8765
build=${ZOR_RUN_BUILD_DIR:-build/release}
build_type=${ZOR_RUN_BUILD_TYPE:-Release}
demo=build/demo
headless=0
[ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || headless=1
desktop=${ZOR_RUN_DESKTOP:-x11}
case "$desktop" in
  x11) ;;
  wayland) headless=1 ;;
  *) echo "run.sh: ZOR_RUN_DESKTOP is x11 or wayland" >&2; exit 2 ;;
esac

port_busy() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
if port_busy; then
  echo "run.sh: port $port on 127.0.0.1 is in use; the demo launcher's update server is" >&2
  echo "        http://127.0.0.1:$port/ (fixed at build time). Stop what listens there." >&2
  exit 1
fi

scripts/deps.sh run
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DZOR_BUILD_TESTS=ON -DZOR_WARNINGS_AS_ERRORS=ON \
  -DUpdateServerBaseUrl="http://127.0.0.1:$port/" -DZOR_DEMO_KEYS=ON -DUpdatePublicKey=
targets=(zor_program_folder zor_demo_site zor-demo-server)
[ $headless = 0 ] || targets+=(zor-demo-play)
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

# A fresh program folder per run, so every run starts from the installed state.
program=$demo/program
rm -rf "$program"
mkdir -p "$demo"
cp -a "$build/program" "$program"
program=$(cd "$program" && pwd)

site=$build/demo-site
folders=("$site/server")
pace=()
if [ $update = 1 ]; then
  folders=("$site/update" "$site/server")
  # The installer comes as over a slow line (a few seconds), so the download can be watched.
  installer=$(sed -n -E 's#.*<updata [^>]*url="(http://[^/"]*/|\{base\})([^"]*)".*#\2#p' "$site/update/xml/update/qd.xml" | head -n 1)
  [ -z "$installer" ] || pace=(--pace "/$installer=1200")
fi
server_out=$demo/server.out
server_log=$demo/server.log
: > "$server_out"
"$build/tools/zor-demo-server" --port "$port" "${pace[@]}" "${folders[@]}" > "$server_out" 2> "$server_log" &
server=$!
stop_server() {
  if kill -0 "$server" 2>/dev/null; then kill "$server"; wait "$server" 2>/dev/null || true; fi
}
trap stop_server EXIT
for _ in $(seq 100); do
  [ -s "$server_out" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
base=$(head -n 1 "$server_out")
if [ "$base" != "http://127.0.0.1:$port/" ]; then
  echo "run.sh: the demo server did not start:" >&2
  cat "$server_log" >&2
  exit 1
fi
echo "== demo update server $base (log: $server_log)$([ $update = 0 ] || echo ', announcing a newer version')"

status=0
if [ $headless = 1 ]; then
  out=$demo
  if [ "$desktop" = wayland ]; then
    out=$demo/wayland
    echo "== playing the road on a private Wayland desktop (weston)"
  else
    echo "== no display: playing the road on a private X server"
  fi
  play=("$build/tests/e2e/zor-demo-play" --program "$program" --out "$out" --desktop "$desktop")
  [ $update = 0 ] || play+=(--update)
  "${play[@]}" || status=$?
else
  # The game shell runs on after the launcher has ended, and after an update the launcher
  # the installer started again: wait for them too.
  wait_for_programs() {
    while pgrep -f -- "^$program/+(qdgame|ZorGame)( |$)" > /dev/null; do sleep 1; done
  }
  [ $update = 0 ] || echo "== ZorGame: the installer is downloaded and run, then starts the launcher again"
  ZOR_DEBUG=1 "$program/ZorGame" || status=$?
  # Ended by the installer (SIGTERM) on the update road: not a failure.
  if [ $update = 1 ] && [ $status = 143 ]; then status=0; fi
  wait_for_programs
fi
stop_server
trap - EXIT
echo "== requests served:"
sed 's/^/   /' "$server_log"
exit $status
