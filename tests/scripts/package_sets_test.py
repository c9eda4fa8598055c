#!/usr/bin/env python3
"""Checks scripts/setup.sh's package sets against a build of the program.

Usage: package_sets_test.py SOURCE_DIR BUILD_DIR

The two sets must not overlap, and every file outside the tree that building
the target kestrin used (the compiler, Qt's code generators, each header and
library it read) must come from a package that RUN_PACKAGES installs, itself
or through the packages it depends on: otherwise ./run would fail on a new
machine. Ends with 77 (skipped) where the build is not a Ninja build that
holds the program.
"""
import os
import re
import subprocess
import sys

SKIP = 77


def run(*command, check=True):
    return subprocess.run(command, check=check, capture_output=True, text=True).stdout


def package_sets(source_dir):
    script = os.path.join(source_dir, "scripts", "setup.sh")
    out = run("bash", "-c", 'source "$1"; echo "${RUN_PACKAGES[*]}"; echo "${TEST_PACKAGES[*]}"', "_", script)
    run_line, test_line = out.splitlines()
    return run_line.split(), test_line.split()


def installed_dependencies():
    """Each installed package's dependencies, and who provides each virtual name."""
    out = run("dpkg-query", "-W", "-f=${Package}\t${Status}\t${Pre-Depends}, ${Depends}\t${Provides}\n")
    depends, providers = {}, {}
    for line in out.splitlines():
        name, status, deps, provides = line.split("\t")
        if not status.endswith("installed") or status.endswith("not-installed"):
            continue
        # Each alternative group ("a | b") counts whole: any one may be the one here.
        depends[name] = [re.sub(r"[:(].*", "", alt).strip() for group in deps.split(",")
                         for alt in group.split("|") if alt.strip()]
        for provided in provides.split(","):
            provided = re.sub(r"[:(].*", "", provided).strip()
            if provided:
                providers.setdefault(provided, set()).add(name)
    return depends, providers


def closure(roots, depends, providers):
    seen, todo = set(), list(roots)
    while todo:
        name = todo.pop()
        for real in ({name} if name in depends else providers.get(name, set())):
            if real not in seen:
                seen.add(real)
                todo.extend(depends[real])
    return seen


def files_used(build_dir, source_dir):
    """The absolute paths outside the tree that building kestrin read or ran."""
    inputs = run("ninja", "-C", build_dir, "-t", "inputs", "app/kestrin").split()
    objects = [path for path in inputs if path.endswith(".o")]
    used = {path for path in inputs if path.startswith("/")}
    for line in run("ninja", "-C", build_dir, "-t", "deps", *objects).splitlines():
        path = line.strip()
        if path.startswith("/") and line.startswith(" "):
            used.add(os.path.normpath(path))
    cache = open(os.path.join(build_dir, "CMakeCache.txt")).read()
    compiler = re.search(r"^CMAKE_CXX_COMPILER:[A-Z]+=(.*)$", cache, re.M).group(1)
    used.add(os.path.realpath(compiler))
    trees = [os.path.realpath(source_dir), os.path.realpath(build_dir)]
    return sorted(p for p in used if not any(os.path.realpath(p).startswith(t + os.sep) for t in trees))


def file_owners():
    """Each packaged path and the installed packages that ship it."""
    owners = {}
    info = "/var/lib/dpkg/info"
    for entry in os.listdir(info):
        if entry.endswith(".list"):
            package = entry[:-len(".list")].split(":")[0]
            with open(os.path.join(info, entry), errors="replace") as listing:
                for path in listing.read().splitlines():
                    owners.setdefault(path, set()).add(package)
    return owners


def owner(path, owners):
    # With /usr merged a file may be packaged under /lib or /bin, or reached through a link.
    candidates = [path, os.path.realpath(path)]
    candidates += [re.sub(r"^/usr/", "/", c) for c in candidates if c.startswith("/usr/")]
    for candidate in candidates:
        if candidate in owners:
            return owners[candidate]
    return None


def main():
    source_dir, build_dir = sys.argv[1:3]
    run_packages, test_packages = package_sets(source_dir)
    failures = []
    for name in sorted({p for p in run_packages + test_packages
                        if (run_packages + test_packages).count(p) > 1}):
        failures.append(f"{name} is named twice in the package sets")

    if not os.path.exists(os.path.join(build_dir, "build.ninja")) or \
            not os.path.exists(os.path.join(build_dir, "app", "kestrin")):
        print("no Ninja build of the program here")
        return SKIP
    depends, providers = installed_dependencies()
    missing = [p for p in run_packages if p not in depends]
    if missing:
        print("RUN_PACKAGES not installed here: " + " ".join(missing))
        return SKIP
    reachable = closure(run_packages, depends, providers)
    used = files_used(build_dir, source_dir)
    packaged = file_owners()
    unreached = {}
    for path in used:
        owners = owner(path, packaged)
        if owners is None:
            failures.append(f"{path}: used by the program's build, from no package")
        elif not reachable.intersection(owners):
            unreached.setdefault(", ".join(sorted(owners)), []).append(path)
    for owners, paths in sorted(unreached.items()):
        failures.append(f"{owners}, which RUN_PACKAGES does not install, holds {len(paths)} of the files "
                        f"the program's build used, such as {paths[0]}")
    print(f"{len(used)} files from outside the tree, {len(reachable)} packages reached from RUN_PACKAGES")
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
