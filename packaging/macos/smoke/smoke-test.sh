#!/bin/bash
# The smoke test on a Mac: the smoke variant of Ambrel.app (its production address a loopback
# server) loads the smoke page, the page calls the shell over the bridge and reports, the app is
# quit through its own Quit item, and check_smoke.py judges what the run left behind. Every wait
# has a deadline; each failure says what did not happen.
#   smoke-test.sh APP DEVSERVER SITE_DIR PORT OUT_DIR required|optional
# APP is the smoke variant's Ambrel.app, DEVSERVER the loopback server (ambrel-devserver),
# SITE_DIR the folder it serves (tests/site), OUT_DIR where the logs go. The last argument says
# whether the "ipc" scheme must answer the page's calls (see check_smoke.py).
# macOS's /bin/bash is 3.2: no empty "${array[@]}" under set -u, hence the ${a[@]+...} form.
set -euo pipefail
app_bundle=$1 devserver=$2 site=$3 port=$4 out=$5 primary=$6
here=$(cd "$(dirname "$0")" && pwd)
identifier=com.ambrel.desktop
mkdir -p "$out"

error() {
    echo "::error title=Smoke test::$*"
    echo "Smoke test: $*" >&2
}

# Runs a command for at most $1 seconds (macOS has no timeout(1); perl's alarm ends it).
limit() {
    local seconds=$1
    shift
    perl -e 'alarm shift; exec @ARGV or die "cannot run $ARGV[0]: $!\n"' "$seconds" "$@"
}

# Waits until the command succeeds or $1 seconds have passed.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -ge "$deadline" ] && return 1
        sleep 0.5
    done
}

show_logs() {
    for log in server.log smoke.log stderr.log; do
        echo "--- $log"
        cat "$out/$log" 2>/dev/null || true
    done
}

pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

sw_vers
limit 300 swiftc -O -o "$out/has-window" "$here/has-window.swift"

# Website data written during this run is newer than this file.
touch "$out/started"
sleep 1

"$devserver" --port "$port" --root "$site" > "$out/server.log" 2>&1 &
pids+=($!)
wait_for 20 grep -q '^serving ' "$out/server.log" || { error "the loopback server did not start"; show_logs; exit 1; }

AMBREL_SMOKE_LOG="$out/smoke.log" "$app_bundle/Contents/MacOS/Ambrel" > "$out/stdout.log" 2> "$out/stderr.log" &
app=$!
pids+=("$app")
echo "Ambrel started, process $app"

if ! wait_for 60 grep -q '^GET /smoke/' "$out/server.log"; then
    error "the web view asked the loopback server for nothing within 60 s: App Transport Security, the address, or no web view (see the logs)"
    show_logs
    exit 1
fi
if ! wait_for 60 grep -q '^report ' "$out/server.log"; then
    error "the smoke page posted no report within 60 s of loading"
    show_logs
    exit 1
fi
if ! wait_for 30 "$out/has-window" "$app"; then
    error "Ambrel has no window on screen"
    show_logs
    exit 1
fi
echo "The smoke page reported, and the window is on screen."

# Quit through the Quit item; osascript gets 30 s, and the app 30 s more to end.
if ! menu=$(limit 30 osascript "$here/quit.applescript" "$app" 2>&1); then
    error "the Quit item could not be chosen through System Events: $menu (-1743 or -25211: the runner's privacy settings refused the Apple Event or the accessibility action)"
    show_logs
    exit 1
fi
echo "Application menu: $menu"
process_ended() { ! kill -0 "$app" 2>/dev/null; }
if ! wait_for 30 process_ended; then
    error "Ambrel was still running 30 s after Quit"
    show_logs
    exit 1
fi
status=0
wait "$app" || status=$?
echo "Ambrel ended with status $status"

find "$HOME/Library/WebKit/$identifier" "$HOME/Library/HTTPStorages" "$HOME/Library/Cookies" \
    -path "*$identifier*" -type f -newer "$out/started" > "$out/website-data.txt" 2>/dev/null || true
echo "--- website data written during the run"
cat "$out/website-data.txt"
show_logs

summary=()
[ -n "${GITHUB_STEP_SUMMARY:-}" ] && summary=(--summary "$GITHUB_STEP_SUMMARY")
echo "--- check"
python3 "$here/check_smoke.py" --server-log "$out/server.log" --smoke-log "$out/smoke.log" \
    --stderr "$out/stderr.log" --status "$status" --primary "$primary" \
    --website-data "$out/website-data.txt" ${summary[@]+"${summary[@]}"}
