#!/bin/sh
# Packs Ambrel.app into a compressed disk image beside a link to /Applications.
#   pack-dmg.sh PATH/TO/Ambrel.app OUTPUT.dmg
set -eu
here=$(cd "$(dirname "$0")" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
# ditto keeps the signature, the stapled ticket and the extended attributes a plain copy may drop.
ditto "$1" "$stage/Ambrel.app"
ln -s /Applications "$stage/Applications"
"$here/make-dmg.sh" "$stage" "$2"
