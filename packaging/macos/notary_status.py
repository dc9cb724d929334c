#!/usr/bin/env python3
"""Reads the verdict from what `xcrun notarytool submit --wait --output-format json` printed.

    notary_status.py FILE

notarytool ends its wait with exit status 0 whatever Apple decided ("Invalid" included), so the
verdict must be read from its output. Prints "id <submission id>" and "status <status>" (and
"message <text>" when there is one); exits 0 for "Accepted", 1 for a refusal (Invalid, Rejected
or any other status), 2 when the output holds no verdict, 3 for "In Progress": the wait ended
before Apple decided (a first submission can be held for in-depth analysis for hours)."""
import json
import sys


def verdict(text):
    """The last JSON object in the text that names a submission, or None."""
    found = None
    decoder = json.JSONDecoder()
    index = text.find("{")
    while index != -1:
        try:
            value, end = decoder.raw_decode(text, index)
        except json.JSONDecodeError:
            index = text.find("{", index + 1)
            continue
        if isinstance(value, dict) and "id" in value:
            found = value
        index = text.find("{", end)
    return found


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[0], encoding="utf-8", errors="replace") as f:
        result = verdict(f.read())
    if result is None:
        print("no notarization verdict in the output")
        return 2
    print(f"id {result['id']}")
    print(f"status {result.get('status', '')}")
    if result.get("message"):
        print(f"message {result['message']}")
    status = result.get("status")
    if status == "Accepted":
        return 0
    return 3 if status == "In Progress" else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
