#!/bin/bash
# The smoke test on a Mac: the smoke variant of Ambrel.app (its production address a loopback
# server) loads the smoke page, the page calls the shell over the bridge and reports, the app is
# ended as a user ends it, and check_smoke.py judges what each launch left behind. Three launches:
#   first   over http; ended through its own Quit item
#   second  over http again: the page must read back the cookie and the localStorage item the
#           first launch left; ended by closing its window
#   https   the https build, its page served over TLS on loopback (as the hosted application is)
#           with a throw-away certificate this job trusts; ended through Quit. The "ipc" scheme
#           must answer an https page as it answers the http one.
# Every wait has a deadline; each failure says what did not happen, and a screenshot of the
# screen (screen.png) lies beside that launch's logs.
#   smoke-test.sh APP HTTPS_APP DEVSERVER SITE_DIR PORT TLS_PORT OUT_DIR required|optional
# APP is the smoke variant's Ambrel.app (address http://127.0.0.1:PORT/smoke/), HTTPS_APP the same
# built for https://localhost:TLS_PORT/smoke/, DEVSERVER the loopback server (ambrel-devserver),
# SITE_DIR the folder it serves (tests/site), OUT_DIR where the logs go, one folder per launch.
# The last argument says whether the "ipc" scheme must answer the page's calls (check_smoke.py).
# macOS's /bin/bash is 3.2: no empty "${array[@]}" under set -u, hence the ${a[@]+...} form.
set -euo pipefail
app_bundle=$1 https_bundle=$2 devserver=$3 site=$4 port=$5 tls_port=$6 out=$7 primary=$8
here=$(cd "$(dirname "$0")" && pwd)
identifier=com.ambrel.desktop
mkdir -p "$out"

error() {
    echo "::error title=Smoke test ($run)::$*"
    echo "Smoke test ($run): $*" >&2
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
    for log in server.log proxy.log smoke.log stderr.log; do
        [ -f "$dir/$log" ] || continue
        echo "--- $run: $log"
        cat "$dir/$log"
    done
}

# What the screen showed; the runner lets the agent's shell record the screen.
screenshot() {
    limit 20 screencapture -x "$dir/screen.png" 2>/dev/null && echo "screenshot: $dir/screen.png" ||
        echo "no screenshot could be taken"
}

pids=()
trusted=""
cleanup() {
    for pid in "${pids[@]+"${pids[@]}"}"; do kill -9 "$pid" 2>/dev/null || true; done
    if [ -n "$trusted" ]; then sudo security remove-trusted-cert -d "$trusted" 2>/dev/null || true; fi
}
trap cleanup EXIT

sw_vers
run=setup
limit 300 swiftc -O -o "$out/has-window" "$here/has-window.swift"

# The throw-away authority, trusted by this runner (passwordless sudo) for the https launch only.
# Without it the https launch fails on its own; the http launches still run.
if "$here/make-certificate.sh" "$out/certificate" &&
    sudo security add-trusted-cert -d -r trustRoot -k /Library/Keychains/System.keychain "$out/certificate/ca.pem"; then
    trusted="$out/certificate/ca.pem"
else
    error "the throw-away certificate authority could not be made or trusted: the https launch cannot run"
fi

# launch NAME BUNDLE http|https quit|close [CHECKER ARGUMENT...]: one launch, judged. Returns 1 when
# it failed.
launch() {
    run=$1
    local bundle=$2 scheme=$3 end=$4
    shift 4
    dir="$out/$run"
    mkdir -p "$dir"
    echo "=== $run: $scheme, ended by $end"
    local server proxy="" app
    touch "$dir/started"
    sleep 1

    "$devserver" --port "$port" --root "$site" > "$dir/server.log" 2>&1 &
    server=$!
    pids+=("$server")
    stop_servers() {
        kill "$server" ${proxy:+"$proxy"} 2>/dev/null || true
        wait "$server" ${proxy:+"$proxy"} 2>/dev/null || true
    }
    if ! wait_for 20 grep -q '^serving ' "$dir/server.log"; then
        error "the loopback server did not start"
        show_logs
        stop_servers
        return 1
    fi
    if [ "$scheme" = https ]; then
        python3 "$here/tls_proxy.py" --port "$tls_port" --to "$port" --certificate "$out/certificate/server.pem" \
            --key "$out/certificate/server.key" > "$dir/proxy.log" 2>&1 &
        proxy=$!
        pids+=("$proxy")
        if ! wait_for 20 grep -q '^serving https' "$dir/proxy.log"; then
            error "TLS in front of the loopback server did not start"
            show_logs
            stop_servers
            return 1
        fi
    fi

    AMBREL_SMOKE_LOG="$dir/smoke.log" "$bundle/Contents/MacOS/Ambrel" > "$dir/stdout.log" 2> "$dir/stderr.log" &
    app=$!
    pids+=("$app")
    echo "Ambrel started, process $app"

    local waited=""
    if ! wait_for 60 grep -q '^GET /smoke/' "$dir/server.log"; then
        waited="the web view asked the loopback server for nothing within 60 s: App Transport Security, the address, a refused certificate, or no web view (see the logs and the screenshot)"
    elif ! wait_for 60 grep -q '^report ' "$dir/server.log"; then
        waited="the smoke page posted no report within 60 s of loading"
    elif ! wait_for 30 "$out/has-window" "$app"; then
        waited="Ambrel has no window on screen"
    fi
    screenshot
    if [ -n "$waited" ]; then
        error "$waited"
        kill -9 "$app" 2>/dev/null || true
        wait "$app" 2>/dev/null || true
        show_logs
        stop_servers
        return 1
    fi
    echo "The smoke page reported, and the window is on screen."

    # The app is ended as a user would; osascript's verdict is only printed (a refused Apple
    # Event, say): whether the app ended, and through which path, is what the checker judges.
    local said
    said=$(limit 30 osascript "$here/end.applescript" "$app" "$end" 2>&1) || said="osascript failed ($?): $said"
    echo "System Events: $said"
    process_ended() { ! kill -0 "$app" 2>/dev/null; }
    if ! wait_for 30 process_ended; then
        error "Ambrel was still running 30 s after the attempt to end it ($end); ended by force"
        screenshot
        kill -9 "$app" 2>/dev/null || true
    fi
    local status=0
    wait "$app" || status=$?
    echo "Ambrel ended with status $status"
    stop_servers

    find "$HOME/Library/WebKit/$identifier" "$HOME/Library/HTTPStorages" "$HOME/Library/Cookies" \
        -path "*$identifier*" -type f -newer "$dir/started" > "$dir/website-data.txt" 2>/dev/null || true
    echo "--- $run: website data written during the launch"
    cat "$dir/website-data.txt"
    show_logs

    local summary=()
    [ -n "${GITHUB_STEP_SUMMARY:-}" ] && summary=(--summary "$GITHUB_STEP_SUMMARY" --title "$run")
    echo "--- $run: check"
    if python3 "$here/check_smoke.py" --server-log "$dir/server.log" --smoke-log "$dir/smoke.log" \
        --stderr "$dir/stderr.log" --status "$status" --primary "$primary" \
        --website-data "$dir/website-data.txt" --ended-by "$end" --page-scheme "$scheme" \
        ${summary[@]+"${summary[@]}"} "$@"; then
        rm -f "$dir/screen.png"
        return 0
    fi
    return 1
}

failed=()
launch first "$app_bundle" http quit || failed+=(first)
launch second "$app_bundle" http close --stored-from "$out/first/server.log" || failed+=(second)
if [ -n "$trusted" ]; then
    launch https "$https_bundle" https quit || failed+=(https)
else
    failed+=(https)
fi
if [ "${#failed[@]}" -gt 0 ]; then
    echo "Smoke test failed: ${failed[*]} (logs and screenshots in $out)"
    exit 1
fi
echo "Smoke test passed: every launch"
