#!/bin/bash
# Notarizes one file (a zip of Ambrel.app, or the disk image) and fails unless Apple accepts it.
#   notarize.sh FILE [SUBMISSION]
# Needs NOTARY_APPLE_ID, NOTARY_TEAM_ID and NOTARY_PASSWORD (an app-specific password). Submits
# FILE, or, given the id of an earlier submission of the same FILE, waits for that one instead of
# submitting again. Waits at most NOTARY_WAIT (30m). notarytool's own exit status says only that
# the wait ended, so the verdict is read from its JSON output (notary_status.py):
#   Accepted     exit 0
#   In Progress  exit 3: Apple holds the submission (a first one can be held for in-depth analysis
#                for hours); prints its id, the command that waits for it, and RESUME_HINT, which
#                says how to carry on from it without submitting again
#   anything else, or no verdict: the notary's log of the submission, which names each problem,
#                is printed; exit 1
set -euo pipefail
file=$1
submission=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
credentials=(--apple-id "$NOTARY_APPLE_ID" --team-id "$NOTARY_TEAM_ID" --password "$NOTARY_PASSWORD")
output=$(mktemp)
trap 'rm -f "$output"' EXIT
wait_limit=${NOTARY_WAIT:-30m}

ended=0
if [ -n "$submission" ]; then
    echo "Waiting for the earlier submission $submission of $(basename "$file")"
    xcrun notarytool wait "$submission" "${credentials[@]}" --timeout "$wait_limit" --output-format json > "$output" ||
        ended=$?
else
    echo "Submitting $(basename "$file") to the notary service"
    xcrun notarytool submit "$file" "${credentials[@]}" --wait --timeout "$wait_limit" --output-format json > "$output" ||
        ended=$?
fi
cat "$output"
echo
verdict_status=0
verdict=$(python3 "$here/notary_status.py" "$output") || verdict_status=$?
echo "$verdict"
id=$(echo "$verdict" | sed -n 's/^id //p')
status=$(echo "$verdict" | sed -n 's/^status //p')
case "$verdict_status" in
0)
    echo "Notarized: $(basename "$file") (submission $id)"
    exit 0
    ;;
3)
    echo "Apple has not decided on submission $id of $(basename "$file") within $wait_limit."
    echo "To wait for it by hand: xcrun notarytool wait $id --apple-id ... --team-id ... --password ..."
    [ -n "${RESUME_HINT:-}" ] && echo "${RESUME_HINT//@ID@/$id}"
    echo "::error title=Notarization::submission $id of $(basename "$file") is still \"In Progress\" after $wait_limit (held by Apple); do not submit again: ${RESUME_HINT:-wait for it with notarytool wait $id}" | sed "s/@ID@/$id/g"
    exit 3
    ;;
esac
if [ -n "$id" ]; then
    echo "--- the notary's log of submission $id"
    xcrun notarytool log "$id" "${credentials[@]}" || true
fi
if [ "$verdict_status" -eq 2 ]; then
    echo "::error title=Notarization::notarytool gave no verdict for $(basename "$file") (its exit status: $ended)"
else
    echo "::error title=Notarization::Apple did not accept $(basename "$file"): status \"$status\" (submission $id; its log is above)"
fi
exit 1
