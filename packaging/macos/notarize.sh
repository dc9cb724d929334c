#!/bin/bash
# Notarizes one file (a zip of Ambrel.app, or the disk image) and fails unless Apple accepts it.
#   notarize.sh FILE
# Needs NOTARY_APPLE_ID, NOTARY_TEAM_ID and NOTARY_PASSWORD (an app-specific password). Waits at
# most 30 minutes. notarytool's own exit status says only that the wait ended, so the verdict is
# read from its JSON output (notary_status.py); for any verdict but "Accepted" the notary's log of
# the submission, which names each problem, is printed before failing.
set -euo pipefail
file=$1
here=$(cd "$(dirname "$0")" && pwd)
credentials=(--apple-id "$NOTARY_APPLE_ID" --team-id "$NOTARY_TEAM_ID" --password "$NOTARY_PASSWORD")
output=$(mktemp)
trap 'rm -f "$output"' EXIT

echo "Submitting $(basename "$file") to the notary service"
submitted=0
xcrun notarytool submit "$file" "${credentials[@]}" --wait --timeout 30m --output-format json > "$output" ||
    submitted=$?
cat "$output"
echo
verdict_status=0
verdict=$(python3 "$here/notary_status.py" "$output") || verdict_status=$?
echo "$verdict"
id=$(echo "$verdict" | sed -n 's/^id //p')
status=$(echo "$verdict" | sed -n 's/^status //p')
if [ "$verdict_status" -eq 0 ]; then
    echo "Notarized: $(basename "$file") (submission $id)"
    exit 0
fi
if [ -n "$id" ]; then
    echo "--- the notary's log of submission $id"
    xcrun notarytool log "$id" "${credentials[@]}" || true
fi
if [ "$verdict_status" -eq 2 ]; then
    echo "::error title=Notarization::notarytool gave no verdict for $(basename "$file") (its exit status: $submitted)"
else
    echo "::error title=Notarization::Apple did not accept $(basename "$file"): status \"$status\" (submission $id; its log is above)"
fi
exit 1
