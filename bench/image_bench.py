#!/usr/bin/env python3
"""The image files of the sample corpus: kavrel against its peers, with and
without its image models, and the cost of a pathological PGM header.

For each image file (rgb24.bmp, rgb.tif, gray8.bmp, gray.pgm, gray.tif) and
each level: kavrel's archive size and bits per pixel, the size with the
image models switched off (bench tool kavrel_ablation_tool
--disable=image24,gray-image), the best of the general-purpose peers of
corpus_bench.py and zpaq -m5 (size and CPU seconds), and kavrel's CPU time
per input byte beside that of prose.txt at the same level. Each kavrel
archive is extracted again and compared with its input. The archive is made
from a copy under the file's bare name, so the stored name is that name.

Reference sizes (an independent coding of the same files at levels 1 and 5)
are checked when those levels are run.

The PGM header check codes "P5 " followed by a long run of one byte (no
whitespace, so the header's first number never completes and every byte
boundary parses it) against the same run without the "P5 ": the header
parse must cost nothing that grows with the run.

CPU times are the process's own (user + system); each figure is the median
of --repeat runs.

Usage: bench/image_bench.py [--build DIR] [-l 5,8] [--repeat 3] [-j N]
                            [--pgm-run-bytes N] [--no-peers]
"""

import argparse
import concurrent.futures
import contextlib
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus_bench  # noqa: E402

REPO = corpus_bench.REPO
IMAGE_FILES = ("rgb24.bmp", "rgb.tif", "gray8.bmp", "gray.pgm", "gray.tif")
DISABLE_IMAGES = "--disable=image24,gray-image"
# Levels 8 and 9 hold 1.6 GB and more each: their runs go one at a time.
BIG_LEVEL = 8
BIG_LEVEL_TURN = threading.Lock()
REFERENCE_SIZES = {  # level: {file: archive bytes}
    1: {"rgb24.bmp": 629091, "rgb.tif": 331440, "gray8.bmp": 274021, "gray.pgm": 125644, "gray.tif": 42519},
    5: {"rgb24.bmp": 624151, "rgb.tif": 329807, "gray8.bmp": 273100, "gray.pgm": 124755, "gray.tif": 42436},
}


def pixels_of(path):
    """Pixels of the image, read from its header; None when unknown."""
    with open(path, "rb") as f:
        head = f.read(4096)
    if head[:2] == b"BM":
        width, height = struct.unpack_from("<ii", head, 18)
        return abs(width * height)
    if head[:2] == b"P5":
        fields, i = [], 2
        while len(fields) < 2 and i < len(head):
            while i < len(head) and head[i:i + 1].isspace():
                i += 1
            if head[i:i + 1] == b"#":
                while i < len(head) and head[i:i + 1] not in (b"\n", b"\r"):
                    i += 1
                continue
            j = i
            while j < len(head) and not head[j:j + 1].isspace():
                j += 1
            fields.append(int(head[i:j]))
            i = j
        return fields[0] * fields[1]
    if head[:4] == b"II*\0":
        (ifd,) = struct.unpack_from("<I", head, 4)
        (count,) = struct.unpack_from("<H", head, ifd)
        tags = {}
        for k in range(count):
            tag, typ, _, value = struct.unpack_from("<HHII", head, ifd + 2 + 12 * k)
            tags[tag] = value & 0xFFFF if typ == 3 else value
        return tags.get(256, 0) * tags.get(257, 0)
    return None


def kavrel_run(argv_prefix, level, path, repeat):
    """Compresses a copy of path under its bare name with argv_prefix (the
    kavrel binary, or the ablation tool and its switch), extracts it with
    the same program and compares; returns size and median CPU seconds."""
    name = os.path.basename(path)
    cpus, size = [], None
    for _ in range(repeat):
        work = tempfile.mkdtemp(prefix="kavrel-image-bench-")
        try:
            copy = os.path.join(work, name)
            shutil.copyfile(path, copy)
            out = os.path.join(work, "x")
            os.mkdir(out)
            with BIG_LEVEL_TURN if level >= BIG_LEVEL else contextlib.nullcontext():
                cpu = corpus_bench.run_measured(argv_prefix + ["-%d" % level, name], cwd=work)[1]
                corpus_bench.run_measured(argv_prefix + ["-d", copy + ".kavrel", out], cwd=work)
            cpus.append(cpu)
            size = os.path.getsize(copy + ".kavrel")
            with open(path, "rb") as a, open(os.path.join(out, name), "rb") as b:
                if a.read() != b.read():
                    raise RuntimeError("%s -%d %s: extracted file differs" % (argv_prefix[0], level, name))
        finally:
            shutil.rmtree(work, ignore_errors=True)
    return {"size": size, "cpu": statistics.median(cpus)}


def zpaq_run(zpaq, path, repeat):
    cpus, size = [], None
    for _ in range(repeat):
        work = tempfile.mkdtemp(prefix="kavrel-image-bench-")
        try:
            archive = os.path.join(work, "a.zpaq")
            cpu = corpus_bench.run_measured([zpaq, "a", archive, path, "-m5", "-t1"], cwd=work)[1]
            cpus.append(cpu)
            size = os.path.getsize(archive)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    return {"size": size, "cpu": statistics.median(cpus)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--corpus", default=os.path.join(REPO, "..", "shared", "corpus"))
    parser.add_argument("--build", default=os.path.join(REPO, "build"),
                        help="build directory holding kavrel and kavrel_ablation_tool")
    parser.add_argument("-l", "--levels", default="5,8")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("-j", "--jobs", type=int, default=4)
    parser.add_argument("--pgm-run-bytes", type=int, default=4 << 20)
    parser.add_argument("--no-peers", action="store_true")
    args = parser.parse_args()

    levels = [int(x) for x in args.levels.split(",") if x]
    corpus = os.path.abspath(args.corpus)
    kavrel = os.path.join(os.path.abspath(args.build), "kavrel")
    ablation = os.path.join(os.path.abspath(args.build), "kavrel_ablation_tool")
    for tool in (kavrel, ablation):
        if not os.access(tool, os.X_OK):
            sys.exit("no %s (build it, or pass --build)" % tool)
    names = [n for n in IMAGE_FILES + ("prose.txt",) if os.path.isfile(os.path.join(corpus, n))]
    peers = {} if args.no_peers else corpus_bench.ensure_peers(corpus_bench.PEERS)
    builders = {p[0]: p[3] for p in corpus_bench.PEERS}
    zpaq = None if args.no_peers else shutil.which("zpaq")

    # The pathological header and its control: the same run of bytes.
    scratch = tempfile.mkdtemp(prefix="kavrel-image-bench-")
    run_bytes = b"A" * args.pgm_run_bytes
    pgm_paths = {"P5 + run": os.path.join(scratch, "header.pgm"), "run alone": os.path.join(scratch, "run.bin")}
    with open(pgm_paths["P5 + run"], "wb") as f:
        f.write(b"P5 " + run_bytes)
    with open(pgm_paths["run alone"], "wb") as f:
        f.write(b"Q6 " + run_bytes)

    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for name in names:
            path = os.path.join(corpus, name)
            for level in levels:
                jobs[(name, level, "kavrel")] = pool.submit(kavrel_run, [kavrel], level, path, args.repeat)
                if name != "prose.txt":
                    jobs[(name, level, "no-image")] = pool.submit(
                        kavrel_run, [ablation, DISABLE_IMAGES], level, path, 1)
            if name == "prose.txt":
                continue
            for peer, tool in peers.items():
                jobs[(name, 0, peer)] = pool.submit(corpus_bench.peer_job, peer, tool, builders[peer], path)
            if zpaq:
                jobs[(name, 0, "zpaq -m5")] = pool.submit(zpaq_run, zpaq, path, args.repeat)
        for what, path in pgm_paths.items():
            jobs[(what, 5, "kavrel")] = pool.submit(kavrel_run, [kavrel], 5, path, args.repeat)
        results = {key: future.result() for key, future in jobs.items()}
    shutil.rmtree(scratch, ignore_errors=True)

    prose = os.path.getsize(os.path.join(corpus, "prose.txt")) if "prose.txt" in names else None
    misses = []
    print("%-10s %8s %5s %9s %6s %9s %11s %-12s %9s %9s %8s %10s %10s" % (
        "file", "bytes", "level", "kavrel", "bpp", "no-image", "best peer", "", "zpaq -m5", "zpaq s",
        "kavrel s", "us/byte", "prose us/B"))
    for name in names:
        if name == "prose.txt":
            continue
        path = os.path.join(corpus, name)
        n = os.path.getsize(path)
        pixels = pixels_of(path)
        peer_sizes = {p: results[(name, 0, p)]["size"] for p in peers}
        best = min(peer_sizes, key=peer_sizes.get) if peer_sizes else None
        z = results.get((name, 0, "zpaq -m5"))
        for level in levels:
            r = results[(name, level, "kavrel")]
            off = results[(name, level, "no-image")]
            p = results.get(("prose.txt", level, "kavrel"))
            print("%-10s %8d %5d %9d %6.3f %9d %11s %-12s %9s %9s %8.2f %10.3f %10s" % (
                name, n, level, r["size"], 8.0 * r["size"] / pixels if pixels else 0.0, off["size"],
                peer_sizes[best] if best else "-", best or "", z["size"] if z else "-",
                "%.2f" % z["cpu"] if z else "-", r["cpu"], 1e6 * r["cpu"] / n,
                "%.3f" % (1e6 * p["cpu"] / prose) if p else "-"))
            rivals = list(peer_sizes.values()) + ([z["size"]] if z else [])
            if level == 5 and rivals and r["size"] >= min(rivals):
                misses.append("%s at level 5 is not smaller than every peer" % name)
    print()

    for level, sizes in REFERENCE_SIZES.items():
        if level not in levels:
            continue
        for name, expected in sizes.items():
            got = results.get((name, level, "kavrel"))
            if got and got["size"] != expected:
                misses.append("%s level %d: %d bytes, the reference coding gives %d" % (
                    name, level, got["size"], expected))
            elif got:
                print("%s level %d: %d bytes, as the reference coding" % (name, level, expected))

    a, b = results[("P5 + run", 5, "kavrel")], results[("run alone", 5, "kavrel")]
    n = args.pgm_run_bytes + 3
    print("PGM header without whitespace, %d bytes at level 5: %.3f us/byte, the same run without the "
          "header %.3f us/byte (ratio %.2f)" % (n, 1e6 * a["cpu"] / n, 1e6 * b["cpu"] / n, a["cpu"] / b["cpu"]))
    if misses:
        print("\n".join(["", "MISSES:"] + misses))
    return 0


if __name__ == "__main__":
    sys.exit(main())
