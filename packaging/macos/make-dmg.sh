#!/bin/sh
# Packs a folder into a compressed disk image, trying again while hdiutil reports the device
# busy (the disk-arbitration daemon can hold a fresh image for a moment, often on CI machines).
#   make-dmg.sh SOURCE_FOLDER OUTPUT.dmg
set -u
attempt=1
while :; do
    output=$(hdiutil create -volname Ambrel -srcfolder "$1" -fs HFS+ -format UDZO -ov "$2" 2>&1) && exit 0
    echo "$output" >&2
    case $output in
        *"Resource busy"*) ;;
        *) exit 1 ;;
    esac
    [ "$attempt" -ge 5 ] && exit 1
    echo "hdiutil: device busy, trying again ($attempt of 4)" >&2
    attempt=$((attempt + 1))
    sleep $((attempt * 3))
done
