#!/usr/bin/env python3
"""usage: pkcs11/tests/include_layers.py [--help] [SOURCE_ROOT]

Checks how the provider's source folders include each other. SOURCE_ROOT
is the provider's source folder (default: ../src beside this script). Every
quoted #include of a header that lives under SOURCE_ROOT must name it by its
path from SOURCE_ROOT ("keys/RsaKeys.h", not "RsaKeys.h"), and the folders
are layers, in the order of LAYERS below (the top first, as pkcs11/README.md
lists them): a file may include headers of its own folder and of the folders
after its own, never of its own layer's predecessors (an include that goes
up), and every folder that holds sources must be in the list. Prints each
fault and exits 1 when there is one, 0 when there is none. Reads files only.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')

# The folders of src/, top first: each includes only the folders after it.
LAYERS = [
    ".",  # LibraryInit.cpp: what the library does when it is loaded and unloaded
    "entries",
    "frame",
    "login",
    "mechanisms/table",
    "mechanisms/ssl3",
    "mechanisms/hmac",
    "mechanisms/ecc",
    "mechanisms/sm2",
    "mechanisms/rsa",
    "mechanisms/cipher",
    "mechanisms",
    "keys",
    "token",
    "sessions",
    "slots",
    "objects",
    "binding",
    "templates",
    "der",
    "attr",
    "common",
]


def headers_under(root):
    found = {}
    for folder, _, files in os.walk(root):
        for name in files:
            if name.endswith(".h"):
                rel = os.path.relpath(os.path.join(folder, name), root)
                found.setdefault(name, []).append(rel)
    return found


def source_files(root):
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if name.endswith((".h", ".cpp")):
                yield os.path.join(folder, name)


def folder_of(rel_path):
    return os.path.dirname(rel_path) or "."


def main(argv):
    if len(argv) > 1 and argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    root = os.path.normpath(root)
    if not os.path.isdir(root):
        print(f"include_layers.py: no source folder {root}", file=sys.stderr)
        return 2
    rank = {folder: position for position, folder in enumerate(LAYERS)}
    by_name = headers_under(root)
    known = {path for paths in by_name.values() for path in paths}
    faults = []
    unlisted = set()
    for path in source_files(root):
        rel = os.path.relpath(path, root)
        here = folder_of(rel)
        if here not in rank:
            unlisted.add(here)
            continue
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
                if there == here or there not in rank:
                    continue
                if rank[there] < rank[here]:
                    faults.append(f"{rel}:{number}: include \"{target}\" goes up: {there}/ is above {here}/")
    for folder in sorted(unlisted):
        faults.append(f"{folder}/: a source folder that is not in the layer list (LAYERS)")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
