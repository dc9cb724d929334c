#!/bin/sh
# The include check that every build runs (cmake/check_layers.cmake), over a small tree laid out
# by the build's own layer table: an include from a sibling, one that runs up and one past
# platform/ into a backend each fail, named by file; files under a "check" folder are left out;
# the same tree without those three passes.
#   tests/check_layers_test.sh SOURCE_DIR "LAYER TABLE"
set -u
check="$1/cmake/check_layers.cmake"
layers="$2"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

put() {  # put FILE INCLUDE...
    mkdir -p "$tree/$(dirname "$1")"
    file="$tree/$1"
    shift
    : >"$file"
    for target in "$@"; do printf '#include "%s"\n' "$target" >>"$file"; done
}
put base/text.hpp "string"
put config/config.hpp "base/text.hpp"
put bridge/dispatch.cpp "bridge/dispatch.hpp" "base/text.hpp"
put window/labels.cpp "window/labels.hpp" "config/config.hpp" "base/text.hpp"
put desktop/menu.hpp "config/config.hpp"
put platform/host.hpp "window/labels.hpp" "desktop/menu.hpp"
put platform/gtk/window.cpp "platform/host.hpp" "desktop/menu.hpp"
put platform/macos/check/AppKit/AppKit.h "app/startup.hpp"
put app/startup.cpp "platform/host.hpp" "bridge/dispatch.hpp"
# The three that leave their layer's reach.
put window/menu_texts.cpp "desktop/menu.hpp"
put config/defaults.cpp "app/startup.hpp"
put app/families.cpp "platform/gtk/gtk_backend.hpp"

out=$(cmake -DSOURCE_DIR="$tree" "-DLAYERS=$layers" -P "$check" 2>&1)
status=$?
[ "$status" -ne 0 ] || fail "a tree with three wrong includes passed"
for wrong in "window/menu_texts.cpp includes desktop/menu.hpp" "config/defaults.cpp includes app/startup.hpp" \
    "app/families.cpp includes platform/gtk/gtk_backend.hpp"; do
    echo "$out" | tr '\n' ' ' | tr -s ' ' | grep -qF "$wrong" || fail "not reported: $wrong"
done
count=$(echo "$out" | grep -cE " includes [a-z]+/")
[ "$count" -eq 3 ] || fail "$count includes reported, not 3: $out"

rm "$tree/window/menu_texts.cpp" "$tree/config/defaults.cpp" "$tree/app/families.cpp"
out=$(cmake -DSOURCE_DIR="$tree" "-DLAYERS=$layers" -P "$check" 2>&1) || fail "a tree whose includes run down failed: $out"
echo "$out" | grep -qF "8 files" || fail "not every file was read: $out"

[ "$failures" -eq 0 ] && echo "the include check: every case as expected"
exit "$failures"
