#!/bin/sh
# scripts/rerun-if-leak-checker-crashed runs a test again only when the test passed and the leak
# checker then crashed; every other outcome stands as the first run gave it.
#   tests/rerun_leak_checker_test.sh SOURCE_DIR
set -u
rerun="$1/scripts/rerun-if-leak-checker-crashed"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A stand-in test: counts its runs; MODE says how each run ends.
cat >"$work/stand-in" <<'SCRIPT'
#!/bin/sh
runs=$(($(cat "$COUNT" 2>/dev/null || echo 0) + 1)); echo "$runs" >"$COUNT"
case "$1" in
passes) echo "[  PASSED  ] 1 test."; exit 0 ;;
crashes-once) echo "[  PASSED  ] 1 test."
    if [ "$runs" -eq 1 ]; then echo "Tracer caught signal 11"; echo "==1==LeakSanitizer has encountered a fatal error."; exit 134; fi
    exit 0 ;;
crashes-always) echo "[  PASSED  ] 1 test."; echo "==1==LeakSanitizer has encountered a fatal error."; exit 134 ;;
leaks) echo "[  PASSED  ] 1 test."; echo "==1==ERROR: LeakSanitizer: detected memory leaks"; exit 1 ;;
fails-then-crashes) echo "[  FAILED  ] 1 test."; echo "==1==LeakSanitizer has encountered a fatal error."; exit 134 ;;
esac
SCRIPT
chmod +x "$work/stand-in"
failures=0
# mode, expected status, expected runs
for case in "passes 0 1" "crashes-once 0 2" "crashes-always 134 2" "leaks 1 1" "fails-then-crashes 134 1"; do
    set -- $case
    export COUNT="$work/count-$1"
    "$rerun" "$work/stand-in" "$1" >/dev/null 2>&1
    status=$?
    runs=$(cat "$COUNT")
    if [ "$status" -ne "$2" ] || [ "$runs" -ne "$3" ]; then
        echo "$1: status $status after $runs run(s), expected $2 after $3"
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ] && echo "all cases as expected"
exit "$failures"
