#!/bin/sh
# scripts/rerun-if-leak-checker-crashed runs a test again only when the test passed and the leak
# checker then crashed; every other outcome stands as the first run gave it.
#   tests/rerun_leak_checker_test.sh SOURCE_DIR
# The stand-in prints what the real programs print (GoogleTest's summaries, LeakSanitizer's
# report and its fatal error), so that each condition of the rerun is what keeps one case below
# from running twice.
set -u
rerun="$1/scripts/rerun-if-leak-checker-crashed"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A stand-in test: counts its runs; MODE says how each run ends. From the fourth run on it
# passes, so a rerun that never stops shows as too many runs rather than a hang.
cat >"$work/stand-in" <<'SCRIPT'
#!/bin/sh
runs=$(($(cat "$COUNT" 2>/dev/null || echo 0) + 1)); echo "$runs" >"$COUNT"
passed() {
    echo "[==========] 1 test from 1 test suite ran. (2113 ms total)"
    echo "[  PASSED  ] 1 test."
}
failed() {
    echo "[==========] 1 test from 1 test suite ran. (2113 ms total)"
    echo "[  PASSED  ] 0 tests."
    echo "[  FAILED  ] 1 test, listed below:"
    echo "[  FAILED  ] Desktop.ContextMenuOffersOnlyItemsThatWork"
    echo
    echo " 1 FAILED TEST"
}
checker_crashed() {
    echo "Tracer caught signal 11: addr=0x7f3a2c000000 pc=0x55d1c2a0b1e4 sp=0x7f3a1bffdd10"
    echo "==4711==LeakSanitizer has encountered a fatal error."
    echo "==4711==HINT: For debugging, try setting environment variable LSAN_OPTIONS=verbosity=1:log_threads=1"
    echo "==4711==HINT: LeakSanitizer does not work under ptrace (strace, gdb, etc)"
}
leak_report() {
    echo
    echo "================================================================="
    echo "==4711==ERROR: LeakSanitizer: detected memory leaks"
    echo
    echo "Direct leak of 24 byte(s) in 1 object(s) allocated from:"
    echo "    #0 0x7f3a2e8b9367 in operator new(unsigned long)"
    echo "    #1 0x55d1c2a0a9f1 in ambrel::app::Application::assemble()"
    echo
    echo "SUMMARY: AddressSanitizer: 24 byte(s) leaked in 1 allocation(s)."
}
echo "Running main() from gmock_main.cc"
echo "[ RUN      ] Desktop.ContextMenuOffersOnlyItemsThatWork"
[ "$runs" -ge 4 ] && { echo "[       OK ] Desktop.ContextMenuOffersOnlyItemsThatWork (2113 ms)"; passed; exit 0; }
case "$1" in
passes)
    echo "[       OK ] Desktop.ContextMenuOffersOnlyItemsThatWork (2113 ms)"; passed; exit 0 ;;
checker-crashes-once)
    echo "[       OK ] Desktop.ContextMenuOffersOnlyItemsThatWork (2113 ms)"; passed
    [ "$runs" -eq 1 ] && { checker_crashed; exit 134; }
    exit 0 ;;
checker-crashes-always)
    echo "[       OK ] Desktop.ContextMenuOffersOnlyItemsThatWork (2113 ms)"; passed; checker_crashed; exit 134 ;;
passes-with-a-childs-checker-crash)
    # Ended with status 0: whatever else the output holds, the run stands.
    echo "[       OK ] Desktop.ContextMenuOffersOnlyItemsThatWork (2113 ms)"; passed; checker_crashed; exit 0 ;;
crashes-at-exit-after-passing)
    # A crash after the summary that is not the leak checker's.
    echo "[       OK ] Desktop.ContextMenuOffersOnlyItemsThatWork (2113 ms)"; passed
    echo "AddressSanitizer:DEADLYSIGNAL"
    echo "==4711==ERROR: AddressSanitizer: SEGV on unknown address 0x000000000010"
    echo "SUMMARY: AddressSanitizer: SEGV in g_object_unref"
    exit 134 ;;
leaks-then-checker-crashes)
    echo "[       OK ] Desktop.ContextMenuOffersOnlyItemsThatWork (2113 ms)"; passed; leak_report; checker_crashed
    exit 134 ;;
fails-then-checker-crashes)
    echo "desktop_test.cpp:947: Failure"
    echo "Value of: has(kept)"
    echo "[  FAILED  ] Desktop.ContextMenuOffersOnlyItemsThatWork (2113 ms)"; failed; checker_crashed; exit 134 ;;
cut-short-then-checker-crashes)
    # The process ended inside the test (exit() from a callback): no summary, then the checker.
    checker_crashed; exit 134 ;;
esac
SCRIPT
chmod +x "$work/stand-in"
failures=0
while read -r mode want_status want_runs; do
    case "$mode" in "" | "#"*) continue ;; esac
    export COUNT="$work/count-$mode"
    "$rerun" "$work/stand-in" "$mode" >"$work/output-$mode" 2>&1
    status=$?
    runs=$(cat "$COUNT")
    if [ "$status" -ne "$want_status" ] || [ "$runs" -ne "$want_runs" ]; then
        echo "$mode: status $status after $runs run(s), expected $want_status after $want_runs"
        failures=$((failures + 1))
    fi
done <<'CASES'
# mode, expected status, expected runs; above a case, the condition of the rerun it needs
passes 0 1
checker-crashes-once 0 2
# only one rerun
checker-crashes-always 134 2
# a run that failed
passes-with-a-childs-checker-crash 0 1
# the checker's fatal error
crashes-at-exit-after-passing 134 1
# no leak reported
leaks-then-checker-crashes 134 1
# no FAILED line
fails-then-checker-crashes 134 1
# a PASSED line
cut-short-then-checker-crashes 134 1
CASES
# The rerun says why it runs again, and the output of both runs reaches the log.
if ! grep -q "running it once more" "$work/output-checker-crashes-once" ||
    [ "$(grep -c '^\[  PASSED  \]' "$work/output-checker-crashes-once")" -ne 2 ]; then
    echo "checker-crashes-once: the log lacks the reason or one of the runs"
    failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] && echo "all cases as expected"
exit "$failures"
