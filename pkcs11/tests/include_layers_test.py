#!/usr/bin/env python3
"""usage: pkcs11/tests/include_layers_test.py [--help] SOURCE_ROOT

Shows that include_layers.py (beside this script) refuses what breaks the
layers of SOURCE_ROOT: on copies of the source folder it adds, one at a
time, an upward include that closes no circle (der/ including a header of
slots/), one that does (attr/ including der/), and a folder that is not in
the layer list, and expects each to be reported with exit status 1, while
the sources as they are pass. Writes only below a temporary folder.
"""
import os
import shutil
import subprocess
import sys
import tempfile

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "include_layers.py")


def run(root):
    done = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)
    return done.returncode, done.stdout


def with_change(source, change):
    """A copy of the source folder with one change: (relative file, line to append)."""
    work = tempfile.mkdtemp(prefix="include_layers_test.")
    root = os.path.join(work, "src")
    shutil.copytree(source, root)
    rel, line = change
    os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
    with open(os.path.join(root, rel), "a", encoding="utf-8") as out:
        out.write(line + "\n")
    return work, root


def main(argv):
    if len(argv) != 2 or argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if len(argv) == 2 else 2
    source = os.path.normpath(argv[1])
    failures = []
    status, output = run(source)
    if status != 0:
        failures.append(f"the sources as they are: status {status}\n{output}")
    cases = [
        ("an upward include without a circle", ("der/BerCodec.cpp", '#include "slots/Slot.h"'), "der/"),
        ("an upward include in a circle", ("attr/ObjectRecord.cpp", '#include "der/BerCodec.h"'), "attr/"),
        ("a folder not in the list", ("extra/Extra.cpp", '#include "common/Locks.h"'), "extra/"),
    ]
    for what, change, named in cases:
        work, root = with_change(source, change)
        try:
            status, output = run(root)
        finally:
            shutil.rmtree(work)
        if status != 1 or named not in output:
            failures.append(f"{what}: status {status}, output:\n{output}")
    for failure in failures:
        print(failure)
    print("include_layers_test.py: " + ("FAILED" if failures else "passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
