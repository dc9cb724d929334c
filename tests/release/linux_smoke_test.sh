#!/bin/sh
# The release workflow's smoke test as far as it runs on Linux: the smoke variant of the shell
# (GTK backend) loads the smoke page from the loopback server, is quit with Ctrl+Q, and the
# workflow's own checker judges what the run left behind. It proves the smoke page, the smoke log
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

"$devserver" --port "$port" --root "$root" > "$work/server.log" &
server=$!
wait_for 20 grep -q '^serving ' "$work/server.log" || { echo "the loopback server did not start" >&2; exit 1; }

AMBREL_SMOKE_LOG="$work/smoke.log" "$shell" 2> "$work/stderr.log" &
app=$!
if ! wait_for 60 grep -q '^report ' "$work/server.log"; then
    echo "no report from the smoke page within 60 s" >&2
    cat "$work/server.log" "$work/stderr.log" >&2
    exit 1
fi
window=""
find_window() {
    window=$(xdotool search --onlyvisible --pid "$app" --name '^Ambrel$' 2>/dev/null | head -n 1)
    [ -n "$window" ]
}
wait_for 20 find_window || { echo "no window" >&2; exit 1; }
xdotool windowactivate --sync "$window" key --clearmodifiers ctrl+q
ended() { ! kill -0 "$app" 2>/dev/null; }
wait_for 20 ended || { echo "the shell did not end within 20 s of Ctrl+Q" >&2; exit 1; }
status=0
wait "$app" || status=$?
kill "$server"

check() {
    python3 "$checker" --server-log "$work/server.log" --smoke-log "$work/smoke.log" --stderr "$work/stderr.log" \
        --status "$status" "$@"
}
echo "--- server log"; cat "$work/server.log"
echo "--- smoke log"; cat "$work/smoke.log"
echo "--- standard error"; cat "$work/stderr.log"
if [ "$variant" = normal ]; then
    echo "--- check"
    check --primary required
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
