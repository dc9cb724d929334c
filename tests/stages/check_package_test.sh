#!/bin/sh
# scripts/check-package ends with a failing status when a check after the display started fails,
# and so does the test command's stage that runs it. The fixture is a copy of the scripts in a
# tree whose packaging step makes a small package that holds only a program that ends at once:
# the metadata checks and the contents check fail, then the program ends before it shows a page.
#   tests/stages/check_package_test.sh SOURCE_DIR
set -u
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
mkdir -p "$tree/scripts"
for script in check-package check-shown cleanup display stages; do
    cp "$source_dir/scripts/$script" "$tree/scripts/"
done
printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/check-icons"
cat >"$tree/scripts/package" <<'SCRIPT'
#!/bin/sh
# Stands in for the release build: a package holding only a program that ends with status 3.
set -eu
build=$2
root="$build/root"
mkdir -p "$root/DEBIAN" "$root/usr/bin"
printf '#!/bin/sh\nexit 3\n' >"$root/usr/bin/ambrel-desktop"
chmod 755 "$root/usr/bin/ambrel-desktop"
cat >"$root/DEBIAN/control" <<CONTROL
Package: ambrel-desktop
Version: 0.1.0
Architecture: $(dpkg --print-architecture)
Maintainer: Fixture <fixture@example.com>
Description: stand-in
CONTROL
dpkg-deb --build "$root" "$build/ambrel-desktop_0.1.0_fixture.deb" >/dev/null
echo "$build/ambrel-desktop_0.1.0_fixture.deb"
SCRIPT
chmod +x "$tree/scripts/package"
problems=0
fail() { echo "FAIL: $*"; problems=$((problems + 1)); }

# The check alone. A port of its own, so that a real check running beside it does not collide.
AMBREL_CHECK_PACKAGE_PORT=${AMBREL_CHECK_PACKAGE_PORT:-47823}
export AMBREL_CHECK_PACKAGE_PORT
"$tree/scripts/check-package" >"$work/check.log" 2>&1
status=$?
[ "$status" -ne 0 ] || fail "check-package ended with status 0 after failing checks"
grep -q "the installed program ended (status 3) before showing its page" "$work/check.log" ||
    fail "check-package did not reach the program's start"
grep -q "^check-package: [0-9]* failure(s)" "$work/check.log" || fail "check-package did not count its failures"

# The stage that runs it, with the test command's own stage machinery.
(
    cd "$tree" || exit 1
    . scripts/cleanup
    . scripts/stages
    stage "Package" scripts/check-package >"$work/stage.log" 2>&1
    printf '%s' "$summary"
    [ "$failures" -eq 1 ] || echo "counted $failures failed stage(s)"
) >"$work/summary" 2>&1
grep -q "^FAILED  *Package " "$work/summary" || fail "the stage passed: $(cat "$work/summary")"

if [ "$problems" -ne 0 ]; then
    sed 's/^/    /' "$work/check.log"
    exit 1
fi
echo "check-package and its stage fail as they should"
