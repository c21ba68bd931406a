#!/usr/bin/env python3
"""scripts/check_layers on small trees: each broken rule is found, allowed includes pass, and
the real tree is clean."""
import importlib.machinery
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                     "check_layers")
TREE = ("platform", "common", "engine", "restarter", "front_end", "app", "tests", "bench")


def run(root):
    return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)


# The cases call the checker's own function; the command line is run twice below.
_loader = importlib.machinery.SourceFileLoader("check_layers", CHECK)
_module = importlib.util.module_from_spec(importlib.util.spec_from_loader("check_layers", _loader))
_loader.exec_module(_module)
check = _module.check


ROOTS = []


def tree_with(path, text):
    root = tempfile.mkdtemp()
    ROOTS.append(root)
    for folder in TREE:
        os.makedirs(os.path.join(root, folder))
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        f.write(text)
    if path.startswith("build/"):
        open(os.path.join(root, "build", "CMakeCache.txt"), "w").close()
    return root


# (file, its text, the rule it breaks or None)
CASES = [
    ("engine/a.cpp", '#include "restarter/restarter.h"\n', "engine/ includes restarter/"),
    ("engine/a.cpp", '#include "front_end/update_run.h"\n', "engine/ includes front_end/"),
    ("engine/a.h", '  #  include "app/unattended.h"\n', "engine/ includes app/"),
    ("platform/a.cpp", '#include "engine/QVIni.h"\n', "platform/ includes engine/"),
    ("platform/a.cpp", '#include "common/QVIni.h"\n', "platform/ includes common/"),
    ("platform/a.cpp", '#include "restarter/x.h"\n', "platform/ includes restarter/"),
    ("common/a.cpp", '#include "engine/QVDialogs.h"\n', "common/ includes engine/"),
    ("restarter/a.cpp", '#include "engine/QVWeb_update.h"\n', "restarter/ includes engine/"),
    ("front_end/a.cpp", '#include "app/unattended.h"\n', "app/ is included from front_end/"),
    ("front_end/a.cpp", '#include "restarter/x.h"\n', "restarter/ is included from front_end/"),
    ("engine/a.cpp", "#include <unistd.h>\n", "<unistd.h> outside platform/"),
    ("front_end/a.cpp", "#include <sys/stat.h>\n", "<sys/stat.h> outside platform/"),
    ("app/a.cpp", "#include <signal.h>\n", "<signal.h> outside platform/"),
    ("app/a.cpp", "#include <csignal>\n", "<csignal> outside platform/"),
    ("restarter/a.cpp", "#include <fcntl.h>\n", "<fcntl.h> outside platform/"),
    ("engine/a.cpp", "#include <dlfcn.h>\n", "<dlfcn.h> outside platform/"),
    ("common/a.cpp", "#include <dirent.h>\n", "<dirent.h> outside platform/"),
    ("engine/a.cpp", "#include <pwd.h>\n", "<pwd.h> outside platform/"),
    ("front_end/a.cpp", "#include <grp.h>\n", "<grp.h> outside platform/"),
    ("engine/a.cpp", "#include <curl/curl.h>\n", "<curl/curl.h> outside platform/"),
    ("front_end/a.cpp", "#include <zip.h>\n", "<zip.h> outside platform/"),
    ("newlib/a.cpp", "#include <sys/wait.h>\n", "<sys/wait.h> outside platform/"),
    # Allowed.
    ("platform/a.cpp", '#include <unistd.h>\n#include <sys/stat.h>\n#include "platform/b.h"\n',
     None),
    ("common/a.cpp", '#include "platform/files.h"\n#include "common/QVText.h"\n', None),
    ("engine/a.cpp", '#include "common/QVIni.h"\n#include <cerrno>\n#include <QFile>\n', None),
    ("restarter/a.cpp", '#include "common/restarter_args.h"\n#include "restarter/r.h"\n', None),
    ("front_end/a.cpp", '#include "engine/QVWeb_update.h"\n#include "common/QVIni.h"\n', None),
    ("app/a.cpp", '#include "front_end/update_run.h"\n#include "app/b.h"\n', None),
    ("tests/unit/a.cpp", '#include <unistd.h>\n#include "restarter/restarter.h"\n', None),
    ("bench/a.cpp", "#include <sys/wait.h>\n", None),
    ("engine/a.cpp", '// #include <unistd.h> in a comment\n#include "engine/zip.h"\n', None),
    # A build folder inside the tree (one with a CMakeCache.txt) holds generated code only.
    ("build/gen/a.cpp", "#include <unistd.h>\n", None),
]


def main():
    failures = 0
    for path, text, rule in CASES:
        problems = check(tree_with(path, text))
        if rule is None and problems:
            print(f"FAIL {path}: allowed, but reported: {problems}")
            failures += 1
        elif rule is not None and not any(rule in p for p in problems):
            print(f"FAIL {path}: expected '{rule}', got: {problems}")
            failures += 1
    # The file and line of a finding are named.
    broken = run(tree_with("engine/a.cpp", '#include <QString>\n\n#include "app/x.h"\n'))
    if broken.returncode != 1 or "engine/a.cpp:3:" not in broken.stdout:
        print(f"FAIL rc {broken.returncode}, the finding names no file and line: {broken.stdout}")
        failures += 1
    # The tree itself keeps the rules.
    real = run(os.path.join(os.path.dirname(CHECK), ".."))
    if real.returncode != 0:
        print(f"FAIL the tree breaks the layer rules:\n{real.stdout}")
        failures += 1
    for root in ROOTS:
        shutil.rmtree(root)
    print(f"{len(CASES) + 2 - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
