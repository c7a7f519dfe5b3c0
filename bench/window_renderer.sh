#!/bin/bash
# The web process's CPU time for one scripted session of the real window on a
# virtual display (OpenGL on the CPU: Mesa's llvmpipe), with the shell's choice
# (no hardware acceleration there) and with the engine's own (composited), run
# side by side so that both see the same machine load; and how often the page's
# process ended. Needs a build with tests (build/app/quarvel_page_test) and
# ImageMagick (scripts/install-deps --bench).
#   bench/window_renderer.sh [rounds=15] [seconds=600]
set -euo pipefail
rounds=${1:-15}
seconds=${2:-600}
here=$(cd "$(dirname "$0")/.." && pwd)
app=$here/build/app/quarvel_page_test
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/photos"
for i in 1 2 3 4 5 6 7 8; do convert -size 1600x1200 -seed "$i" plasma:fractal "$work/photos/p$i.jpg"; done
names=$(cd "$work/photos" && ls | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read().split()))')

# session <label> [env...]: starts one session in the background; its pid in pid_<label>.
session() {
  local label=$1 root=$work/$1
  shift
  mkdir -p "$root"/{home,config,cache,out,data/pl.corvantis.quarvel}
  python3 - "$root/data/pl.corvantis.quarvel/quarvelon.sqlite3" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY,value TEXT NOT NULL)")
db.execute("INSERT OR REPLACE INTO settings VALUES('language','\"pl\"')")
db.commit()
PY
  printf 'const RUN = {"scenario":"window_renderer","artifacts":"%s","photos":"%s","out":"%s","names":%s,"rounds":%s,"seconds":%s};\n' \
    "$root" "$work/photos" "$root/out" "$names" "$rounds" "$seconds" > "$root/page.js"
  cat "$here/app/shell/tests/window/driver.js" "$here/bench/window_renderer.js" >> "$root/page.js"
  printf '"%s"\n' "$work/photos" > "$root/answers.txt"
  timeout -k 5 $((seconds + 120)) xvfb-run -a -s '-screen 0 1920x1080x24' dbus-run-session -- env \
    HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache" \
    NO_AT_BRIDGE=1 QUARVEL_TEST_LOG="$root/test.log" QUARVEL_TEST_PAGE_SCRIPT="$root/page.js" \
    QUARVEL_TEST_DIALOG_ANSWERS="$root/answers.txt" "$@" "$app" > "$root/app.out" 2>&1 &
  eval "pid_$label=$!"
}

# The web processes of a session are known by the page script in their parent's environment.
declare -A ticks
sample() {
  local p parent
  for p in $(pgrep -f WebKitWebProcess || true); do
    parent=$(awk '{print $4}' "/proc/$p/stat" 2>/dev/null) || continue
    for label in shell engine; do
      if grep -qa "$work/$label/page.js" "/proc/$parent/environ" 2>/dev/null; then
        ticks[$label:$p]=$(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo "${ticks[$label:$p]:-0}")
      fi
    done
  done
}

session shell
session engine QUARVEL_TEST_ENGINE_ACCELERATION=1
while kill -0 "$pid_shell" 2>/dev/null || kill -0 "$pid_engine" 2>/dev/null; do
  sample
  sleep 1
done
hz=$(getconf CLK_TCK)
declare -A cpu
for key in "${!ticks[@]}"; do cpu[${key%%:*}]=$((${cpu[${key%%:*}]:-0} + ticks[$key])); done
for label in shell engine; do
  root=$work/$label
  printf '%-7s web process CPU %6.1f s  rounds %s  page process ended %s times  %s\n' "$label" \
    "$(echo "${cpu[$label]:-0} / $hz" | bc -l)" "$(grep -o 'session-rounds [0-9]*' "$root/test.log" | cut -d' ' -f2)" \
    "$(grep -c 'page process ended' "$root/app.out" || true)" "$(grep -o 'FAIL.*' "$root/test.log" | head -c 160 || true)"
done
printf 'engine / shell: %.2f (load average %s)\n' "$(echo "${cpu[engine]:-0} / ${cpu[shell]:-1}" | bc -l)" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
