#!/usr/bin/env python3
"""The back office reads bottom up: shell, registration screens, business pages,
niche modules, and the page registry on top. A unit may include units of its own
folder or of the folders below it, never of one above."""
import os
import re
import sys

ORDER = ["shell", "cadastros", "pages", "niche", "."]


def main(root):
    where = {}
    for layer in ORDER:
        folder = os.path.join(root, layer)
        for name in os.listdir(folder):
            if name.endswith((".h", ".cpp")):
                where[name] = layer
    include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
    faults = []
    for name, layer in sorted(where.items()):
        path = os.path.join(root, layer, name)
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                m = include.match(line)
                if not m or m.group(1) not in where:
                    continue
                other = where[m.group(1)]
                if ORDER.index(other) > ORDER.index(layer):
                    faults.append(f"{layer}/{name}:{number} includes {other}/{m.group(1)}")
    for fault in faults:
        print(fault)
    print(f"{len(where)} units read, {len(faults)} includes against the order")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "backoffice")))
