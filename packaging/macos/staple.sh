#!/bin/bash
# Staples the notarization ticket to a notarized file (Ambrel.app or the disk image) and checks it.
#   staple.sh FILE
# The ticket can take a while to reach Apple's servers after the verdict "Accepted"; until then
# `stapler staple` fails (Error 65, "Could not find ticket"). So it is tried up to
# STAPLE_ATTEMPTS times (6), STAPLE_PAUSE seconds apart at first (30), the pause doubling each
# time: about a quarter of an hour in all.
set -euo pipefail
file=$1
attempts=${STAPLE_ATTEMPTS:-6}
pause=${STAPLE_PAUSE:-30}
output=$(mktemp)
trap 'rm -f "$output"' EXIT

for attempt in $(seq 1 "$attempts"); do
    if xcrun stapler staple "$file" > "$output" 2>&1; then
        cat "$output"
        xcrun stapler validate "$file"
        echo "Stapled: $(basename "$file") (attempt $attempt)"
        exit 0
    fi
    cat "$output"
    if [ "$attempt" -lt "$attempts" ]; then
        echo "Stapling $(basename "$file") failed (attempt $attempt of $attempts); trying again in $pause s"
        sleep "$pause"
        pause=$((pause * 2))
    fi
done
echo "::error title=Stapling::the ticket of $(basename "$file") could not be stapled after $attempts attempts (last output above)"
exit 1
