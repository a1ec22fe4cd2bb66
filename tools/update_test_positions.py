#!/usr/bin/env python3
"""Rewrites the line numbers in a test table to where each test function's
name stands in the same file. Usage: update_test_positions.py FILE..."""
import re
import sys

for path in sys.argv[1:]:
    text = open(path, encoding="utf-8").read()
    lines = {}
    for number, line in enumerate(text.split("\n"), 1):
        match = re.match(r"void (\w+)\(\) \{", line)
        if match:
            lines[match.group(1)] = number
    pattern = re.compile(r'(_test\(\s*"(\w+)",\s*)\d+(,)')

    def position(match):
        name = match.group(2)
        if name not in lines:
            sys.exit(f"{path}: the table names {name}, but no 'void {name}() {{' stands in the file")
        return f"{match.group(1)}{lines[name]}{match.group(3)}"

    text = pattern.sub(position, text)
    open(path, "w", encoding="utf-8").write(text)
