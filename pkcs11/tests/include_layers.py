#!/usr/bin/env python3
"""usage: pkcs11/tests/include_layers.py [--help] [SOURCE_ROOT]

Checks how the provider's source folders include each other. SOURCE_ROOT
is the provider's source folder (default: ../src beside this script). Every quoted #include of a header that lives under SOURCE_ROOT must
name it by its path from SOURCE_ROOT ("keys/RsaKeys.h", not "RsaKeys.h"), and
the folders must form layers: no folder may reach itself through the headers
its files include. Prints each fault and exits 1 when there is one, 0 when
there is none. Reads files only.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def headers_under(root):
    found = {}
    for folder, _, files in os.walk(root):
        for name in files:
            if name.endswith(".h"):
                rel = os.path.relpath(os.path.join(folder, name), root)
                found.setdefault(name, []).append(rel)
    return found


def source_files(root):
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            if name.endswith((".h", ".cpp")):
                yield os.path.join(folder, name)


def folder_of(rel_path):
    return os.path.dirname(rel_path) or "."


def folder_groups(edges):
    """The groups of folders that reach each other (Tarjan's strongly
    connected components), each sorted, only those of two or more folders."""
    index = {}
    low = {}
    stack = []
    on_stack = set()
    groups = []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(edges.get(node, ())):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    for node in sorted(set(edges) | {n for targets in edges.values() for n in targets}):
        if node not in index:
            visit(node)
    return sorted(groups)


def main(argv):
    if len(argv) > 1 and argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    root = os.path.normpath(root)
    if not os.path.isdir(root):
        print(f"include_layers.py: no source folder {root}", file=sys.stderr)
        return 2
    by_name = headers_under(root)
    known = {path for paths in by_name.values() for path in paths}
    faults = []
    edges = {}
    witness = {}
    for path in source_files(root):
        rel = os.path.relpath(path, root)
        here = folder_of(rel)
        with open(path, encoding="utf-8") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = match.group(1)
                if target not in known:
                    if os.path.basename(target) in by_name:
                        faults.append(f"{rel}:{number}: include \"{target}\" by its path from the source folder "
                                      f"({' or '.join(by_name[os.path.basename(target)])})")
                    continue
                there = folder_of(target)
                if there != here:
                    edges.setdefault(here, set()).add(there)
                    witness.setdefault((here, there), f"{rel}:{number}")
    for group in folder_groups(edges):
        faults.append("folders include each other: " + ", ".join(group))
        for here in group:
            for there in sorted(edges.get(here, ())):
                if there in group:
                    faults.append(f"  {here} -> {there} ({witness[(here, there)]})")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
