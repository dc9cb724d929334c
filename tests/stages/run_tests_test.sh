#!/bin/sh
# scripts/run-tests fails a selection that ran fewer tests than it should, for each reason, and
# passes one that ran them all. The fixture is a small suite of two GoogleTest programs and a
# plain test, labelled as the real suite is; one build of it has every program, one lacks one.
#   tests/stages/run_tests_test.sh SOURCE_DIR
set -u
run_tests="$1/scripts/run-tests"
fixture="$1/tests/stages/suite"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
# A full build, and one where the GUI program's build failed (its code does not compile).
if ! cmake -S "$fixture" -B full -G Ninja >full.log 2>&1 || ! cmake --build full >>full.log 2>&1; then
    cat full.log
    echo "the fixture suite did not build"
    exit 1
fi
cmake -S "$fixture" -B broken -G Ninja -DBREAK_GUI=ON >broken.log 2>&1
if cmake --build broken -- -k 0 >>broken.log 2>&1 || [ ! -x broken/unit_tests ]; then
    cat broken.log
    echo "the broken fixture should build its unit tests and fail on the GUI tests"
    exit 1
fi
failures=0
# case: build, targets, expected status, text the output must hold; then ctest's arguments.
while IFS='|' read -r case build targets want_status want_text arguments; do
    case "$case" in "" | "#"*) continue ;; esac
    # shellcheck disable=SC2086 # the arguments are words
    FIXTURE_FAIL=${case#failing-} "$run_tests" "$build" "$targets" --test-dir "$build" $arguments \
        >"out-$case" 2>&1
    status=$?
    if [ "$status" -ne "$want_status" ] || ! grep -qF -- "$want_text" "out-$case"; then
        echo "$case: status $status, expected $want_status with \"$want_text\"; output:"
        sed 's/^/    /' "out-$case"
        failures=$((failures + 1))
    fi
done <<'CASES'
all-ran|full|unit_tests gui_tests|0|all 6 selected tests ran|-L ^(unit|gui)$
# the sanitizer stage's fault: the GUI program failed to build, the label still matches tests
not-built|broken|unit_tests gui_tests|1|gui_tests was not built|-L ^(unit|gui)$
fewer-than-the-suite|full|unit_tests gui_tests|1|leaves out 2 of the 2 tests of gui_tests|-L ^unit$
no-such-program|full|unit_tests stress_tests|1|stress_tests registers no test|-L ^(unit|gui)$
nothing-selected|full||1|the selection holds no test|-L ^nothing$
# a disabled test is "not run" and ctest passes it
disabled|full|unit_tests gui_tests|1|1 of the 7 selected tests did not run|-L ^(unit|gui|disabled)$
failing-Unit.Adds|full|unit_tests gui_tests|1|ctest ended with status 8|-L ^(unit|gui)$
CASES
[ "$failures" -eq 0 ] && echo "all cases as expected"
exit "$failures"
