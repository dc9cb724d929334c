#!/usr/bin/env python3
"""Walks the accessibility tree (AT-SPI) of a running shell as a screen reader sees it.

    walk_tree.py --pid PID [--timeout SECONDS] [--expect KIND:NAME ...] [--menu-bar NAME,NAME,...]

Prints the application's tree (role and name of every object, indented by depth), then checks
that each expected object is there: KIND is heading, button or link, NAME the exact accessible
name. --menu-bar names the menu bar's items in order. The tree is walked again until everything
is found, until the page's tree has stopped changing (a missing object will not come), or until
the time is up; the status is 0 only when everything was found.
"""

import argparse
import os
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

ROLES = {
    "heading": (Atspi.Role.HEADING,),
    "button": (Atspi.Role.PUSH_BUTTON, Atspi.Role.TOGGLE_BUTTON),
    "link": (Atspi.Role.LINK,),
}
# Objects deeper than this are not walked: a page's tree is far shallower, and a cycle in a
# faulty tree must not hang the walk.
MAX_DEPTH = 60
# Once the page is in the tree, this many walks in a row that read the same tree end the wait.
STABLE_WALKS = 4


class Node:
    def __init__(self, role, role_name, name, depth, children):
        self.role, self.role_name, self.name, self.depth = role, role_name, name, depth
        self.children = children


def read(accessible, depth, seen):
    """The object and everything below it, as plain data (the objects may go away at any time)."""
    try:
        role = accessible.get_role()
        role_name = accessible.get_role_name()
        name = accessible.get_name() or ""
        count = accessible.get_child_count()
    except GLib.Error:
        return None
    children = []
    if depth < MAX_DEPTH:
        for i in range(count):
            try:
                child = accessible.get_child_at_index(i)
            except GLib.Error:
                continue
            if child is None:
                continue
            # The library keeps one object per remote object, so an object seen twice is the same.
            if child in seen:
                continue
            seen.add(child)
            node = read(child, depth + 1, seen)
            if node:
                children.append(node)
    return Node(role, role_name, name, depth, children)


def application_of(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        try:
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == pid:
                return app
        except GLib.Error:
            continue
    return None


def nodes(root):
    stack = [root]
    while stack:
        node = stack.pop()
        yield node
        stack.extend(reversed(node.children))


def dump(root):
    return "\n".join(f"{'  ' * node.depth}[{node.role_name}] {node.name!r}" for node in nodes(root))


def missing(root, expected, menu_bar):
    """What a screen reader would not find: one line per absent object."""
    problems = []
    for kind, name in expected:
        roles = ROLES[kind]
        if not any(node.role in roles and node.name == name for node in nodes(root)):
            same_name = [node.role_name for node in nodes(root) if node.name == name]
            seen_as = f" (there is one named so, as: {', '.join(same_name)})" if same_name else ""
            problems.append(f"no {kind} named {name!r}{seen_as}")
    if menu_bar is not None:
        bars = [node for node in nodes(root) if node.role == Atspi.Role.MENU_BAR]
        if not bars:
            problems.append("no menu bar")
        else:
            items = [child.name for child in bars[0].children if child.role in (Atspi.Role.MENU_ITEM, Atspi.Role.MENU)]
            if items != menu_bar:
                problems.append(f"the menu bar's items are {items}, not {menu_bar}")
    return problems


def expectation(text):
    kind, sep, name = text.partition(":")
    if not sep or kind not in ROLES or not name:
        raise argparse.ArgumentTypeError(f"expected KIND:NAME with KIND one of {', '.join(ROLES)}: {text!r}")
    return kind, name


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--expect", type=expectation, action="append", default=[])
    parser.add_argument("--menu-bar", type=lambda text: text.split(","))
    args = parser.parse_args()

    if Atspi.init() > 1:
        print("could not reach the accessibility bus", file=sys.stderr)
        return 2
    deadline = time.monotonic() + args.timeout
    root = None
    problems = ["the application is not on the accessibility bus"]
    last, unchanged = None, 0
    while True:
        if not os.path.exists(f"/proc/{args.pid}"):
            problems = ["the application ended"]
            break
        app = application_of(args.pid)
        if app is not None:
            root = read(app, 0, set())
            if root is not None:
                problems = missing(root, args.expect, args.menu_bar)
                text = dump(root)
                page_shown = any(node.role == Atspi.Role.DOCUMENT_WEB and node.children for node in nodes(root))
                unchanged = unchanged + 1 if page_shown and text == last else 0
                last = text
        if not problems or unchanged >= STABLE_WALKS or time.monotonic() >= deadline:
            break
        time.sleep(0.5)

    if root is not None:
        print(dump(root))
    for problem in problems:
        print(f"not found: {problem}", file=sys.stderr)
    if not problems:
        print(f"found: {len(args.expect)} objects of the page"
              + (f" and the menu bar's {len(args.menu_bar)} items" if args.menu_bar else ""))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
