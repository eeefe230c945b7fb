#!/usr/bin/env python3
"""Measures how many damaged archives kavrel still extracts with exit status 0.

A small tree is cut from the sample corpus (text, C++ source, x86 code with
its exe frames, fixed-length records and an empty file) and archived at each
chosen level. Every archive is then damaged in many ways, each damaged copy
is extracted into a fresh directory, and the outcome is counted per level and
kind of damage:

  cut       the archive cut short: anywhere in the coded stream, or by 1 to
            4 bytes at its end (half of the cases each)
  flip      one bit flipped anywhere in the archive
  byte      one byte anywhere replaced by another value
  append    1 to 1024 random bytes after the end
  swap      two blocks of 16 to 256 bytes inside the coded stream swapped
  list      one file-list entry edited: a size digit changed, a size digit
            added or removed, or a name byte changed

Outcomes: "reported" (exit status 2), "incomplete" (exit status 1),
"silent" (exit status 0 but files wrong, missing or extra), "harmless"
(exit status 0 and the tree exactly as archived) and "crash" (killed by a
signal or timed out). The column "wrong named" counts the cases, whatever
their outcome, that left a file under one of the archived names with other
bytes than archived (a file may be missing; it must never be wrong). The
column "undetectable" counts the silent cases
whose coded stream is byte for byte the one kavrel writes for the files it
extracted (archived again in the listed order at the listed level): such
an archive is indistinguishable from a sound one, and no check of the
decoder could report it. A silent case outside that column is damage a
decoder could have told. The format has no checksum, so some damage cannot be
told from a sound archive of other data: an edited name extracts under the
edited name, and a change near the very end of the coded stream can leave
the stream that kavrel writes for slightly different final bytes.

Usage: bench/damage_bench.py [--kavrel BIN] [--corpus DIR] [-l 0,1,4,5,8]
                             [-n 40] [-j 3] [--seed 1]

-n is the number of damaged copies per level and kind. Levels 6 to 9 need
over 800 MB per extraction; choose -j accordingly. Run it with --kavrel of
another build to compare versions on the same damaged copies.
"""

import argparse
import concurrent.futures
import filecmp
import os
import random
import shutil
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KINDS = ("cut", "flip", "byte", "append", "swap", "list")
OUTCOMES = ("reported", "incomplete", "silent", "harmless", "crash")
COLUMNS = OUTCOMES + ("wrong named", "undetectable")

# (stored name, corpus file, bytes taken from its start)
TREE = [
    ("prose.txt", "prose.txt", 30000),
    ("code.h", "src.h", 20000),
    ("x86.bin", "x86-32.bin", 40000),
    ("records.dat", "records.dat", 10000),
    ("empty", None, 0),
]


def corpus_dir(given):
    for d in (given, os.environ.get("KAVREL_CORPUS"), os.path.join(REPO, "..", "shared", "corpus")):
        if d and os.path.isdir(d):
            return d
    sys.exit("sample corpus not found (give --corpus or set KAVREL_CORPUS)")


def make_tree(root, corpus):
    tree = os.path.join(root, "t")
    os.makedirs(tree)
    for name, source, n in TREE:
        data = b""
        if source:
            with open(os.path.join(corpus, source), "rb") as f:
                data = f.read(n)
        with open(os.path.join(tree, name), "wb") as f:
            f.write(data)
    return tree


def run(argv, cwd=None, timeout=600):
    """Exit status, or -1 for a signal or a timeout."""
    try:
        p = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=timeout)
    except subprocess.TimeoutExpired:
        return -1
    return p.returncode if p.returncode >= 0 else -1


def header_end(archive):
    return archive.index(b"\x1a") + 1


def damage(archive, kind, rng):
    a = bytearray(archive)
    stream = header_end(archive)
    if kind == "cut":
        if rng.random() < 0.5:
            return bytes(a[: len(a) - rng.randint(1, 4)])
        return bytes(a[: rng.randrange(stream, len(a))])
    if kind == "flip":
        i = rng.randrange(len(a))
        a[i] ^= 1 << rng.randrange(8)
        return bytes(a)
    if kind == "byte":
        i = rng.randrange(len(a))
        a[i] = (a[i] + rng.randint(1, 255)) & 255
        return bytes(a)
    if kind == "append":
        return bytes(a) + bytes(rng.randrange(256) for _ in range(rng.randint(1, 1024)))
    if kind == "swap":
        n = min(rng.randint(16, 256), (len(a) - stream) // 2)
        i = rng.randrange(stream, len(a) - 2 * n + 1)
        j = rng.randrange(i + n, len(a) - n + 1)
        a[i:i + n], a[j:j + n] = a[j:j + n], a[i:i + n]
        return bytes(a)
    # list: edit one entry of the file list
    lines = archive[: stream - 1].split(b"\r\n")[1:-1]
    starts, pos = [], archive.index(b"\n") + 1
    for line in lines:
        starts.append(pos)
        pos += len(line) + 2
    k = rng.randrange(len(lines))
    line, at = lines[k], starts[k]
    digits = line.index(b"\t")
    what = rng.randrange(3)
    if what == 0:  # a size digit changed
        i = at + rng.randrange(digits)
        a[i] = ord("0") + (a[i] - ord("0") + rng.randint(1, 9)) % 10
    elif what == 1:  # a size digit added or removed
        i = at + rng.randrange(digits)
        if rng.random() < 0.5 and digits > 1:
            del a[i]
        else:
            a.insert(i, ord("0") + rng.randrange(1, 10))
    else:  # a name byte changed
        i = at + digits + 1 + rng.randrange(len(line) - digits - 1)
        a[i] = rng.choice(b"abcdefghijklmnopqrstuvwxyz._")
        if a[i] == archive[i]:
            a[i] = ord("Z")
    return bytes(a)


def same_tree(a, b):
    """True when directories a and b hold the same files with the same bytes."""
    cmp = filecmp.dircmp(a, b)
    if cmp.left_only or cmp.right_only or cmp.funny_files:
        return False
    _, mismatch, errors = filecmp.cmpfiles(a, b, cmp.common_files, shallow=False)
    if mismatch or errors:
        return False
    return all(same_tree(os.path.join(a, d), os.path.join(b, d)) for d in cmp.common_dirs)


def wrong_named(original, out):
    """True when a file of the original tree is under its name in out with
    other bytes."""
    for root, _, files in os.walk(original):
        for name in files:
            rel = os.path.relpath(os.path.join(root, name), os.path.dirname(original))
            path = os.path.join(out, rel)
            if os.path.isfile(path) and not filecmp.cmp(os.path.join(root, name), path, shallow=False):
                return True
    return False


def parse_archive(archive):
    """(level, [(size, name)], coded stream) of an archive whose header is sound."""
    pos = archive.index(b"\r\n") + 2
    level = archive[8] - ord("0") if 8 < pos and archive[8:9].isdigit() else 5
    entries = []
    while archive[pos] != 0x1A:
        end = archive.index(b"\r\n", pos)
        size, name = archive[pos:end].split(b"\t", 1)
        entries.append((int(size), name))
        pos = end + 2
    return level, entries, archive[pos + 1:]


def written_again(kavrel, d, out, damaged):
    """True when kavrel, archiving the extracted files in the listed order at
    the listed level, writes exactly the damaged archive's coded stream."""
    level, entries, stream = parse_archive(damaged)
    again = os.path.join(d, "again")
    os.mkdir(again)
    for i, (_, name) in enumerate(entries):
        path = os.path.join(out, os.fsdecode(name))
        if not os.path.isfile(path):
            return False
        shutil.copyfile(path, os.path.join(again, f"f{i:07d}"))
    if run([kavrel, f"-{level}", "again"], cwd=d) != 0:
        return False
    with open(os.path.join(d, "again.kavrel"), "rb") as f:
        return parse_archive(f.read())[2] == stream


def trial(kavrel, original_tree, damaged):
    """The outcome, whether a wrong file is left under an archived name, and
    for a silent outcome whether it is undetectable."""
    with tempfile.TemporaryDirectory(prefix="kavrel-damage-") as d:
        archive = os.path.join(d, "x.kavrel")
        with open(archive, "wb") as f:
            f.write(damaged)
        out = os.path.join(d, "out")
        os.mkdir(out)
        status = run([kavrel, "-d", archive, out])
        wrong = wrong_named(original_tree, out)
        if status < 0:
            return "crash", wrong, False
        if status == 2:
            return "reported", wrong, False
        if status == 1:
            return "incomplete", wrong, False
        extracted = os.path.join(out, "t")
        if os.path.isdir(extracted) and same_tree(original_tree, extracted) and os.listdir(out) == ["t"]:
            return "harmless", wrong, False
        return "silent", wrong, written_again(kavrel, d, out, damaged)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--kavrel", default=os.path.join(REPO, "build", "release", "kavrel"))
    ap.add_argument("--corpus")
    ap.add_argument("-l", "--levels", default="0,1,4,5,8")
    ap.add_argument("-n", type=int, default=40, help="damaged copies per level and kind")
    ap.add_argument("-j", type=int, default=3)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    kavrel = os.path.abspath(args.kavrel)
    if not os.access(kavrel, os.X_OK):
        sys.exit(f"{kavrel}: not an executable (build the release build first)")
    levels = [int(x) for x in args.levels.split(",")]
    corpus = corpus_dir(args.corpus)

    work = tempfile.mkdtemp(prefix="kavrel-damage-bench-")
    try:
        tree = make_tree(work, corpus)
        print(f"kavrel: {kavrel}")
        print(f"tree: {sum(n for _, _, n in TREE)} bytes in {len(TREE)} files; {args.n} damaged copies per "
              f"level and kind; seed {args.seed}")
        header = f"{'level':>5} {'kind':<7}" + "".join(f"{o:>13}" for o in COLUMNS)
        print(header)
        totals = {o: 0 for o in COLUMNS}
        wrong_reported = 0
        for level in levels:
            if run([kavrel, f"-{level}", "t"], cwd=work) != 0:
                sys.exit(f"compressing at level {level} failed")
            with open(os.path.join(work, "t.kavrel"), "rb") as f:
                archive = f.read()
            if trial(kavrel, tree, archive)[0] != "harmless":
                sys.exit(f"the intact level-{level} archive does not extract")
            rng = random.Random(args.seed * 1000 + level)
            jobs = [(kind, damage(archive, kind, rng)) for kind in KINDS for _ in range(args.n)]
            with concurrent.futures.ThreadPoolExecutor(args.j) as pool:
                outcomes = list(pool.map(lambda job: trial(kavrel, tree, job[1]), jobs))
            level_totals = {o: 0 for o in COLUMNS}
            for kind in KINDS:
                counts = {o: 0 for o in COLUMNS}
                for (k, _), (outcome, wrong, undetectable) in zip(jobs, outcomes):
                    if k == kind:
                        counts[outcome] += 1
                        counts["wrong named"] += int(wrong)
                        counts["undetectable"] += int(undetectable)
                for o in COLUMNS:
                    level_totals[o] += counts[o]
                print(f"{level:>5} {kind:<7}" + "".join(f"{counts[o]:>13}" for o in COLUMNS), flush=True)
            wrong_reported += sum(1 for outcome, wrong, _ in outcomes if wrong and outcome == "reported")
            print(f"{level:>5} {'all':<7}" + "".join(f"{level_totals[o]:>13}" for o in COLUMNS), flush=True)
            for o in COLUMNS:
                totals[o] += level_totals[o]
        n = sum(totals[o] for o in OUTCOMES)
        print(f"{'all':>5} {'all':<7}" + "".join(f"{totals[o]:>13}" for o in COLUMNS))
        print(f"exit status 0 for {totals['silent'] + totals['harmless']} of {n} damaged archives "
              f"({totals['silent']} with wrong or missing files, {totals['undetectable']} of them exactly the "
              f"archive kavrel writes of what was extracted); crashes or hangs: {totals['crash']}")
        print(f"a wrong file left under an archived name after {totals['wrong named']} of {n} damaged archives "
              f"({wrong_reported} of them reported with exit status 2)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
