#!/bin/sh
# The shell as a screen reader sees it: the shell loads the demo page from the loopback server on
# an accessibility bus of its own, and walk_tree.py reads its tree over AT-SPI, looking for the
# page's headings, a button and a link with their names and roles, and the menu bar's items.
#   a11y_test.sh SHELL DEVSERVER DEMO_DIR WALKER PORT [without-link]
# With without-link the page is served without the link looked for: the walk must then fail and
# name it. Run on a display of its own (scripts/on-own-display).
set -eu
shell=$1 devserver=$2 demo=$3 walker=$4 port=$5 variant=${6:-normal}
. "$(dirname "$0")/../../scripts/cleanup"
work=$(mktemp -d)
ambrel_at_exit 'rm -rf "$work"'
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CACHE_HOME="$work/home/cache" \
    XDG_CONFIG_HOME="$work/home/config"
mkdir -p "$HOME"

# Waits until the command succeeds or the deadline (seconds) passes.
wait_for() {
    deadline=$(($(date +%s) + $1))
    shift
    until "$@"; do
        [ "$(date +%s)" -ge "$deadline" ] && return 1
        sleep 0.1
    done
}

link='plain link (followed in the window)'
root=$demo
if [ "$variant" = without-link ]; then
    root="$work/site"
    mkdir -p "$root"
    cp "$demo"/* "$root/"
    grep -v "$link" "$demo/index.html" > "$root/index.html"
fi

# A session bus of its own, that starts nothing by itself, and the accessibility bus on it: both
# end with this script. The toolkit and the engine find the accessibility bus through the session
# bus.
unset NO_AT_BRIDGE GTK_A11Y AT_SPI_BUS_ADDRESS
cat > "$work/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
bus=$(dbus-daemon --config-file="$work/session.conf" --fork --print-address=1 --print-pid=1)
DBUS_SESSION_BUS_ADDRESS=$(echo "$bus" | head -n 1)
export DBUS_SESSION_BUS_ADDRESS
bus_pid=$(echo "$bus" | sed -n 2p)
# The bus forked away from this shell, so it is stopped by its number.
ambrel_at_exit 'kill "$bus_pid" 2>/dev/null || true'
launcher=""
for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
    [ -x "$candidate" ] && launcher=$candidate && break
done
[ -n "$launcher" ] || { echo "at-spi-bus-launcher is not installed (at-spi2-core)" >&2; exit 1; }
"$launcher" --launch-immediately > "$work/launcher.log" 2>&1 &
a11y_bus_owned() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q 'boolean true'
}
wait_for 20 a11y_bus_owned || { echo "the accessibility bus did not start" >&2; cat "$work/launcher.log" >&2; exit 1; }

"$devserver" --port "$port" --root "$root" > "$work/server.log" 2>&1 &
wait_for 20 grep -q '^serving ' "$work/server.log" || { echo "the loopback server did not start" >&2; exit 1; }

"$shell" 2> "$work/stderr.log" &
app=$!

# The bindings come from Debian's packages, for Debian's own Python.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
# The Help menu has no items on Linux, so the menu bar leaves it out.
status=0
"$python" "$walker" --pid "$app" --timeout 90 \
    --expect "heading:Shell" --expect "heading:Calls to the shell" --expect "heading:Links" \
    --expect 'button:invoke("plugin:app|version")' --expect "link:$link" \
    --menu-bar "Ambrel,File,Edit,View,Window" > "$work/walk.log" 2> "$work/walk.err" &
wait $! || status=$?
echo "--- accessibility tree"; cat "$work/walk.log"
echo "--- walk"; cat "$work/walk.err"
if ! kill -0 "$app" 2>/dev/null; then
    echo "the shell ended during the walk" >&2
    echo "--- standard error"; cat "$work/stderr.log"
    exit 1
fi
if [ "$variant" = normal ]; then
    exit "$status"
fi
if [ "$status" -eq 0 ]; then
    echo "the walk found a link the page does not have" >&2
    exit 1
fi
grep -qF "not found: no link named '$link'" "$work/walk.err" ||
    { echo "the walk failed without naming the missing link" >&2; exit 1; }
grep -c '^not found' "$work/walk.err" | grep -qx 1 ||
    { echo "the walk missed more than the link" >&2; exit 1; }
echo "the walk failed as it should, naming the missing link"
