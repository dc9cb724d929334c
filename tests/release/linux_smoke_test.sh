#!/bin/sh
# The release workflow's smoke test as far as it runs on Linux: the smoke variant of the shell
# (GTK backend) loads the smoke page from the loopback server, is quit with Ctrl+Q, and the
# workflow's own checker judges what the run left behind; a second launch must read back the
# cookie and localStorage item the first left, and is ended by closing its window (Ctrl+W). It proves the smoke page, the smoke log
# and the checker against a real WebKit; what differs on a Mac (osascript, the window check, the
# website-data paths) is the workflow's.
#   linux_smoke_test.sh SHELL DEVSERVER SITE_DIR CHECKER PORT [primary-blocked]
# With primary-blocked the page is served with a script that fails every request to the "ipc"
# scheme before the bridge makes it, so the calls go over the script message: the checker must
# then fail the run when the "ipc" scheme is required, name the reason, and pass it when not.
# Run on a display of its own (scripts/on-own-display).
set -eu
shell=$1 devserver=$2 site=$3 checker=$4 port=$5 variant=${6:-normal}
. "$(dirname "$0")/../../scripts/cleanup"
work=$(mktemp -d)
ambrel_at_exit 'rm -rf "$work"'
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CACHE_HOME="$work/home/cache" \
    XDG_CONFIG_HOME="$work/home/config"
mkdir -p "$HOME"

root=$site
if [ "$variant" = primary-blocked ]; then
    root="$work/site"
    mkdir -p "$root/smoke"
    cp "$site/smoke/smoke.js" "$root/smoke/"
    cat > "$root/smoke/block-primary.js" <<'JS'
const shellFetch = window.fetch.bind(window)
window.fetch = (input, init) =>
  String(typeof input === 'string' ? input : input.url).startsWith('ipc:')
    ? Promise.reject(new TypeError('blocked by the test'))
    : shellFetch(input, init)
JS
    sed 's|<script src="smoke.js">|<script src="block-primary.js"></script><script src="smoke.js">|' \
        "$site/smoke/index.html" > "$root/smoke/index.html"
fi

# Waits until the command succeeds or the deadline (seconds) passes.
wait_for() {
    deadline=$(($(date +%s) + $1))
    shift
    until "$@"; do
        [ "$(date +%s)" -ge "$deadline" ] && return 1
        sleep 0.1
    done
}

# launch NAME KEYS: one launch, its logs in $work/NAME, ended with KEYS (ctrl+q quits, ctrl+w closes
# the window); sets $run and $status.
launch() {
    run="$work/$1"
    mkdir -p "$run"
    "$devserver" --port "$port" --root "$root" > "$run/server.log" &
    server=$!
    wait_for 20 grep -q '^serving ' "$run/server.log" || { echo "the loopback server did not start" >&2; exit 1; }

    AMBREL_SMOKE_LOG="$run/smoke.log" "$shell" 2> "$run/stderr.log" &
    app=$!
    if ! wait_for 60 grep -q '^report ' "$run/server.log"; then
        echo "$1: no report from the smoke page within 60 s" >&2
        cat "$run/server.log" "$run/stderr.log" >&2
        exit 1
    fi
    window=""
    wait_for 20 find_window || { echo "$1: no window" >&2; exit 1; }
    xdotool windowactivate --sync "$window" key --clearmodifiers "$2"
    wait_for 20 ended || { echo "$1: the shell did not end within 20 s of $2" >&2; exit 1; }
    status=0
    wait "$app" || status=$?
    kill "$server"
    wait "$server" 2>/dev/null || true
    echo "--- $1: server log"; cat "$run/server.log"
    echo "--- $1: smoke log"; cat "$run/smoke.log"
    echo "--- $1: standard error"; cat "$run/stderr.log"
}
find_window() {
    window=$(xdotool search --onlyvisible --pid "$app" --name '^Ambrel$' 2>/dev/null | head -n 1)
    [ -n "$window" ]
}
ended() { ! kill -0 "$app" 2>/dev/null; }

check() {
    python3 "$checker" --server-log "$run/server.log" --smoke-log "$run/smoke.log" --stderr "$run/stderr.log" \
        --status "$status" "$@"
}
launch first ctrl+q
if [ "$variant" = normal ]; then
    echo "--- first: check"
    check --primary required
    # A second launch with the same home reads back what the first left, and ends by closing
    # its window.
    launch second ctrl+w
    echo "--- second: check"
    check --primary required --ended-by close --stored-from "$work/first/server.log"
    exit $?
fi
echo "--- check, the \"ipc\" scheme required (must fail)"
if output=$(check --primary required); then
    echo "$output"
    echo "the check passed a run whose calls went over the script message" >&2
    exit 1
fi
echo "$output"
echo "$output" | grep -q 'answered over the script message, not the "ipc" scheme' ||
    { echo "the check failed without naming the script message" >&2; exit 1; }
echo "$output" | grep -q 'why the "ipc" scheme did not answer: the scheme handler was handed no request at all' ||
    { echo "the check did not tell why" >&2; exit 1; }
echo "--- check, the \"ipc\" scheme optional (must pass)"
check --primary optional
