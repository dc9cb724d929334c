#!/bin/sh
# The test command's stages: a stage's verdict is its command's status, a stage that tests what a
# build made fails unrun when that build failed, and the count of failed stages is right.
#   tests/stages/stages_test.sh SOURCE_DIR
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
problems=0
# build command, test command, expected build and test verdicts, whether the tests ran, failed count
while read -r build tests want_build want_tests want_ran want_failures; do
    case "$build" in "" | "#"*) continue ;; esac
    rm -f "$work/ran"
    result=$(
        . "$1/scripts/stages"
        ran_tests() { touch "$work/ran"; "$@"; }
        stage "Build" "$build" >/dev/null
        stage_after "Build" "Tests" ran_tests "$tests" >"$work/output"
        printf '%s' "$summary" | awk '{ printf "%s ", $1 }'
        echo "$failures"
    )
    ran=no
    [ -e "$work/ran" ] && ran=yes
    if [ "$result" != "$want_build $want_tests $want_failures" ] || [ "$ran" != "$want_ran" ]; then
        echo "build $build, tests $tests: got \"$result\", tests ran: $ran;" \
            "expected \"$want_build $want_tests $want_failures\", tests ran: $want_ran"
        problems=$((problems + 1))
    fi
done <<'CASES'
true true passed passed yes 0
true false passed FAILED yes 1
false true FAILED FAILED no 2
false false FAILED FAILED no 2
CASES
grep -q 'not run: "Build" did not pass' "$work/output" || {
    echo "a test stage whose build failed does not say why it did not run"
    problems=$((problems + 1))
}
[ "$problems" -eq 0 ] && echo "all cases as expected"
exit "$problems"
