#!/bin/sh
# The exit clean-up of the scripts that start processes (scripts/cleanup): everything below the
# shell stops, a process that ignores the polite signal included, and nothing else is touched, not
# even a process that took the number of one that ended while the clean-up waited (numbers come
# round within seconds on a machine that starts many processes).
#   tests/stages/cleanup_test.sh SOURCE_DIR
# Runs in a process-number space of its own, where the next number can be chosen: needs root and
# unshare; without them it fails and says so.
set -u
root=$(cd "$1" && pwd)
if [ "${AMBREL_CLEANUP_TEST_INSIDE:-}" != 1 ]; then
    if [ "$(id -u)" -ne 0 ] || ! unshare --pid --fork --mount-proc true 2>/dev/null; then
        echo "needs root and unshare (a process-number space of its own): run it as root"
        exit 1
    fi
    AMBREL_CLEANUP_TEST_INSIDE=1 exec unshare --pid --fork --mount-proc "$0" "$root"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
problems=0
problem() {
    echo "$*"
    problems=$((problems + 1))
}
alive() { [ -e "/proc/$1" ] && ! grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; }

# 1. A shell that ends with three things below it: a plain sleep; a shell that ignores the polite
#    signal and starts a new child when its first one is stopped; a grandchild under a plain shell.
sh -c '
    . "$1/scripts/cleanup"
    sleep 30 & echo $! >>"$2/started"
    sh -c "trap \"\" TERM; sleep 30; sleep 30" & echo $! >>"$2/started"
    sh -c "sleep 30 & echo \$! >>\"$2/started\"; wait" & echo $! >>"$2/started"
    sleep 0.3
    exit 0' cleaner "$root" "$work"
sleep 0.1
left=""
for pid in $(cat "$work/started"); do alive "$pid" && left="$left $pid"; done
[ -z "$left" ] || problem "still running after the clean-up:$left"
[ "$(wc -l <"$work/started")" -eq 4 ] || problem "expected 4 processes to have started, got $(wc -l <"$work/started")"
rest=$(ps -e -o pid=,args= | grep -v -e "ps -e" -e grep -e "$0" | grep -c 'sleep 30')
[ "$rest" -eq 0 ] || problem "$rest sleeps outlived the clean-up"

# 2. A process below the shell ends while the clean-up is at work (on its own, or from the polite
#    signal), and a process outside the shell gets its number at once: that process must be left
#    alone.
sh -c '
    . "$1/scripts/cleanup"
    sh -c "sleep 0.4 & echo \$! >\"$2/ends\"; wait; sleep 30" &
    for _ in $(seq 60); do sleep 30 & done
    sleep 0.3
    exit 0' cleaner "$root" "$work" &
cleaner=$!
# Each wait is bounded: a clean-up that goes wrong fails the case rather than holding the test.
waited=0
until [ -s "$work/ends" ] || [ "$waited" -gt 500 ]; do sleep 0.01; waited=$((waited + 1)); done
ends=$(cat "$work/ends" 2>/dev/null)
waited=0
while [ -n "$ends" ] && [ -e "/proc/$ends" ] && [ "$waited" -le 500 ]; do sleep 0.01; waited=$((waited + 1)); done
bystander=""
[ -n "$ends" ] && for _ in $(seq 50); do
    echo $((ends - 1)) >/proc/sys/kernel/ns_last_pid
    sleep 5 &
    bystander=$!
    [ "$bystander" = "$ends" ] && break
    kill "$bystander"
    bystander=""
done
if [ -z "$bystander" ]; then
    problem "could not give another process the number of the one that ended (${ends:-none started})"
else
    wait "$cleaner"
    alive "$bystander" || problem "the clean-up stopped a process that was not its own (number $bystander)"
    kill "$bystander" 2>/dev/null
fi

[ "$problems" -eq 0 ] && echo "all cases as expected"
exit "$problems"
