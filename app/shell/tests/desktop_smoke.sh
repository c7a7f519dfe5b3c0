#!/bin/sh
# Runs inside a virtual display and a private session bus: starts the desktop
# application, waits for its page and the page's first command, launches it a
# second time (which must hand over and end), then asks the first to quit.
#   desktop_smoke.sh <quarvel binary> <work folder>
bin=$1
dir=$2
export HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache"
export WEBKIT_DISABLE_COMPOSITING_MODE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1
mkdir -p "$HOME"

"$bin" >"$dir/first.log" 2>&1 &
pid=$!
wait_for() {
  n=0
  while [ $n -lt 200 ]; do
    grep -q "$1" "$dir/first.log" && return 0
    kill -0 $pid 2>/dev/null || return 1
    sleep 0.1
    n=$((n + 1))
  done
  return 1
}
wait_for "page loaded" && echo "page-loaded"
wait_for "page bridge connected" && echo "bridge-connected"
wait_for "page bridge receiving" && echo "bridge-receiving"

timeout 20 "$bin" "$dir/not-imported.png" >"$dir/second.log" 2>&1
echo "second-exit: $?"
kill -0 $pid 2>/dev/null && echo "first-alive"

kill -TERM $pid
wait $pid
echo "first-exit: $?"
