#!/usr/bin/env python3
"""Compiler launcher of the library targets: runs the compile, then refuses
what it included from the source tree around the include roots.

usage: check_includes.py <source root> <build dir> <own folder> [<nested folder>...] -- <compile command...>

A library sees other folders only through its include root (links named
"common/...", see HubTargets.cmake). A relative include ("../manager/x.h")
or one that climbs out of a root ("common/../manager/x.h") reaches any
folder of the tree, so the dependency file the compiler writes (-MF) is
read: every header of the source tree must come through an include root
without "..", or lie in the target's own folder outside its nested targets.
"""
import os
import subprocess
import sys


def dependencies(depfile):
    with open(depfile, encoding="utf-8", errors="surrogateescape") as f:
        text = f.read().replace("\\\n", " ")
    deps = []
    for line in text.splitlines():
        _, sep, rest = line.partition(": ")
        if not sep:
            continue
        word = ""
        i = 0
        while i < len(rest):
            c = rest[i]
            if c == "\\" and i + 1 < len(rest) and rest[i + 1] == " ":
                word += " "
                i += 2
                continue
            if c.isspace():
                if word:
                    deps.append(word)
                word = ""
            else:
                word += c
            i += 1
        if word:
            deps.append(word)
    return deps


def inside(path, folder):
    return path == folder or path.startswith(folder + os.sep)


def main(argv):
    split = argv.index("--")
    source_root, build_dir, own, *nested = [os.path.normpath(os.path.abspath(a)) for a in argv[1:split]]
    command = argv[split + 1:]
    status = subprocess.call(command)
    if status != 0:
        return status
    depfile = next((command[i + 1] for i, a in enumerate(command[:-1]) if a == "-MF"), None)
    if depfile is None or not os.path.exists(depfile):
        return 0
    roots = os.path.join(build_dir, "include_roots")
    refused = []
    for dep in dependencies(depfile):
        spelled = os.path.join(os.getcwd(), dep)  # as the compiler reached it: not normalised
        path = os.path.normpath(spelled)
        climbs = ".." in spelled.split(os.sep)
        if inside(spelled, roots):
            if climbs:
                refused.append(dep)
        elif inside(path, build_dir) or not inside(path, source_root):
            continue
        elif not inside(path, own) or any(inside(path, n) for n in nested):
            refused.append(dep)
    for dep in refused:
        print(f"{dep}: included around the include roots (a relative path, or '..'); "
              f"include it by its folder from a target that links it", file=sys.stderr)
    if refused:
        os.remove(depfile)
        obj = next((command[i + 1] for i, a in enumerate(command[:-1]) if a == "-o"), None)
        if obj and os.path.exists(obj):
            os.remove(obj)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
