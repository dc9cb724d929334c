#!/usr/bin/env python3
"""Fails when an Objective-C method that the macOS backend defines is declared nowhere.

    declared_methods.py --headers DIR_OR_FILE... --sources FILE.mm...

The compiler checks a method definition against a declaration only when one exists: a delegate
method whose name is misspelt, or whose Apple declaration is missing from our check headers,
parses cleanly and is simply never called by AppKit or WebKit. So every method an @implementation
defines must be declared in the class's own interfaces (its @interface, a class extension or a
category interface), in a superclass's, or in a protocol the class or a superclass adopts: Apple's
methods in platform/macos/check/, the backend's own in its headers or in a class extension.

The parse is textual and knows the layout clang-format gives these files: a method definition
starts a line with "- (" or "+ (". Prints one line per undeclared method; exits 1 if any."""
import os
import re
import sys


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def without_groups(text):
    """The text with every balanced (...) group removed (types, blocks, macro arguments)."""
    out, depth = [], 0
    for ch in text:
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth = max(depth - 1, 0)
        elif depth == 0:
            out.append(ch)
    return "".join(out)


def selector_of(signature):
    """The selector of a method declaration or definition, from "- (type)name:(type)arg ..."."""
    bare = without_groups(signature.lstrip("+-"))
    keywords = re.findall(r"(\w+)\s*:", bare)
    if keywords:
        return "".join(k + ":" for k in keywords)
    match = re.search(r"\w+", bare)
    return match.group(0) if match else ""


class Container:
    def __init__(self):
        self.superclass = None
        self.protocols = set()
        self.methods = set()  # ("-" or "+", selector)


classes = {}
protocols = {}


def container(table, name):
    return table.setdefault(name, Container())


HEADER_RE = re.compile(
    r"@(interface|protocol)\s+(\w+)"
    r"(?:<[^>]*>)?"  # a class's type parameters, written without a space
    r"(?:\s*:\s*(\w+)(?:<[^>]*>)?)?"  # the superclass and its type arguments
    r"(?:\s*\((\w*)\))?"  # a category or class extension
    r"(?:\s*<([^>]*)>)?"  # adopted protocols
)


def property_methods(declaration):
    """The accessors an @property declares: (kind, selector) pairs."""
    attributes = ""
    rest = declaration[len("@property"):].strip()
    if rest.startswith("("):
        depth, end = 0, 0
        for i, ch in enumerate(rest):
            depth += ch == "("
            depth -= ch == ")"
            if depth == 0:
                end = i
                break
        attributes, rest = rest[1:end], rest[end + 1:]
    names = re.findall(r"\w+", without_groups(rest))
    # The name is the last word that is not an annotation macro written after it.
    names = [n for n in names if not re.fullmatch(r"[A-Z][A-Z0-9_]+", n)]
    if not names:
        return set()
    name = names[-1]
    kind = "+" if re.search(r"\bclass\b", attributes) else "-"
    getter = re.search(r"getter\s*=\s*(\w+)", attributes)
    setter = re.search(r"setter\s*=\s*(\w+:)", attributes)
    methods = {(kind, getter.group(1) if getter else name)}
    if not re.search(r"\breadonly\b", attributes):
        methods.add((kind, setter.group(1) if setter else "set" + name[0].upper() + name[1:] + ":"))
    return methods


def read_declarations(text):
    text = strip_comments(text)
    # Forward declarations ("@class A, B;", "@protocol P;") hold nothing.
    text = re.sub(r"@(?:class|protocol)\s+[\w\s,<>]*;", "", text)
    for block in re.finditer(r"@(?:interface|protocol)\b.*?@end\b", text, flags=re.S):
        body = block.group(0)
        head = HEADER_RE.match(body)
        if not head:
            continue
        what, name, superclass, category, adopted = head.groups()
        target = container(protocols if what == "protocol" else classes, name)
        if superclass and what == "interface" and category is None:
            target.superclass = superclass
        if adopted:
            target.protocols.update(p.strip() for p in adopted.split(",") if p.strip())
        # Statements of the block, each up to its semicolon; instance variables in braces skipped.
        inner = re.sub(r"\{[^{}]*\}", "", body[head.end():])
        for statement in inner.split(";"):
            statement = statement.strip()
            for marker in ("@optional", "@required", "@end"):
                statement = statement.replace(marker, "").strip()
            if statement.startswith(("-", "+")):
                target.methods.add((statement[0], selector_of(statement)))
            elif statement.startswith("@property"):
                target.methods.update(property_methods(statement))


def protocol_methods(name, seen):
    if name in seen or name not in protocols:
        return set()
    seen.add(name)
    proto = protocols[name]
    methods = set(proto.methods)
    for inherited in proto.protocols:
        methods |= protocol_methods(inherited, seen)
    return methods


def declared_for(class_name):
    methods, seen_classes = set(), set()
    while class_name and class_name in classes and class_name not in seen_classes:
        seen_classes.add(class_name)
        entry = classes[class_name]
        methods |= entry.methods
        for proto in entry.protocols:
            methods |= protocol_methods(proto, set())
        class_name = entry.superclass
    return methods


def definitions(path):
    """(line, class, kind, selector) of every method an @implementation in the file defines."""
    text = strip_comments(open(path, encoding="utf-8").read())
    lines = text.split("\n")
    found, current, signature, start = [], None, None, 0
    for number, line in enumerate(lines, 1):
        if signature is not None:
            signature += " " + line
            if "{" in line:
                found.append((start, current, signature[0], selector_of(signature.split("{")[0])))
                signature = None
            continue
        implementation = re.match(r"@implementation\s+(\w+)", line)
        if implementation:
            current = implementation.group(1)
        elif line.startswith("@end"):
            current = None
        elif current and re.match(r"[-+]\s*\(", line):
            if "{" in line:
                found.append((number, current, line[0], selector_of(line.split("{")[0])))
            else:
                signature, start = line, number
    return found


def files_under(paths):
    for path in paths:
        if os.path.isdir(path):
            for root, _, names in os.walk(path):
                for name in sorted(names):
                    if name.endswith((".h", ".hpp", ".mm")):
                        yield os.path.join(root, name)
        else:
            yield path


def main(argv):
    if "--sources" not in argv or "--headers" not in argv:
        print(__doc__, file=sys.stderr)
        return 2
    headers = argv[argv.index("--headers") + 1:argv.index("--sources")]
    sources = argv[argv.index("--sources") + 1:]
    # The sources declare too: class extensions, categories and interfaces of their own.
    for path in list(files_under(headers)) + sources:
        read_declarations(open(path, encoding="utf-8").read())
    undeclared = []
    for source in sources:
        for line, class_name, kind, selector in definitions(source):
            if (kind, selector) not in declared_for(class_name):
                undeclared.append(f"{source}:{line}: {kind}[{class_name} {selector}] is declared nowhere")
    for text in undeclared:
        print(text)
    if undeclared:
        print("A method declared nowhere is checked against nothing: a misspelt delegate method parses and is "
              "never called. Declare Apple's methods in platform/macos/check/ as Apple documents them, and the "
              "backend's own in its interfaces or a class extension.")
        return 1
    print(f"declared_methods: every method of {len(sources)} files is declared")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
