#!/usr/bin/env python3
"""Compresses every file of the sample corpus with kavrel and with peer
compressors and prints sizes, bits per byte and CPU time.

For each file and tool: the compressed size, bits per input byte and the CPU
seconds (user + system) of the compressing process. kavrel is run at the
chosen levels; each archive is extracted into a fresh directory and compared
with the input, and its run's "used N bytes of memory" figure is set against
the peak resident memory of the process. kavrel's size and time are also
given relative to the best peer on that file.

Peers are the general-purpose compressors packaged by Debian: xz -9e,
bzip2 -9, zstd --ultra -22, brotli -q 11 and 7-Zip's PPMd (-m0=PPMd -mx9).
Missing ones are installed with apt-get when the script runs as root, and
skipped with a note otherwise.

Jobs run in parallel (-j), but every figure is the CPU time of the job's own
process, so the parallelism does not change the times reported.

Usage: bench/corpus_bench.py [--corpus DIR] [--kavrel BIN] [-l 1,3,5] [-j N]
                             [--files a,b] [--no-peers]
"""

import argparse
import concurrent.futures
import filecmp
import os
import re
import shutil
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TEXT_FILES = ("prose.txt", "src.h", "page.html", "words.txt")

# name, Debian package, binaries, command builder (tool, input path, output
# path) -> (argv, stdout file or None). Tools that write to standard output
# get it redirected to the output path; 7-Zip writes the archive itself (its
# name must end in .7z).
PEERS = [
    ("xz -9e", "xz-utils", ["xz"], lambda t, i, o: ([t, "-9e", "-T1", "-k", "-c", i], o)),
    ("bzip2 -9", "bzip2", ["bzip2"], lambda t, i, o: ([t, "-9", "-k", "-c", i], o)),
    ("zstd -22", "zstd", ["zstd"], lambda t, i, o: ([t, "--ultra", "-22", "-q", "-c", i], o)),
    ("brotli -q11", "brotli", ["brotli"], lambda t, i, o: ([t, "-q", "11", "-c", i], o)),
    ("7z PPMd", "7zip", ["7zz", "7z"],
     lambda t, i, o: ([t, "a", "-bd", "-bso0", "-m0=PPMd", "-mx9", o, i], None)),
]


def run_measured(argv, stdout_path=None, cwd=None):
    """Runs argv to completion; returns (exit code, CPU seconds, peak RSS
    bytes, captured stdout text when not redirected)."""
    with tempfile.TemporaryFile() as err, tempfile.TemporaryFile() as captured:
        out = open(stdout_path, "wb") if stdout_path else captured
        try:
            proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=err, cwd=cwd)
            _, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = os.waitstatus_to_exitcode(status)
        finally:
            if stdout_path:
                out.close()
        captured.seek(0)
        text = captured.read().decode("latin-1")
        err.seek(0)
        error_text = err.read().decode("latin-1")
    if proc.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(argv), proc.returncode, error_text.strip()))
    return proc.returncode, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024, text


def find_tool(candidates):
    for name in candidates:
        path = shutil.which(name)
        if path:
            return path
    return None


def ensure_peers(wanted):
    """Returns {peer name: tool path}; installs missing packages as root."""
    found, missing = {}, []
    for name, package, binaries, _ in wanted:
        path = find_tool(binaries)
        if path:
            found[name] = path
        else:
            missing.append((name, package, binaries))
    if missing and os.geteuid() == 0 and shutil.which("apt-get"):
        packages = sorted({package for _, package, _ in missing})
        print("installing %s with apt-get" % " ".join(packages), file=sys.stderr)
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        subprocess.run(["apt-get", "update", "-qq"], env=env, check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for package in packages:
            subprocess.run(["apt-get", "install", "-y", "-qq", package], env=env, check=False,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        still = []
        for name, package, binaries in missing:
            path = find_tool(binaries)
            if path:
                found[name] = path
            else:
                still.append((name, package, binaries))
        missing = still
    for name, package, _ in missing:
        print("note: %s skipped (install the Debian package %s)" % (name, package), file=sys.stderr)
    return found


def peer_job(name, tool, builder, path):
    work = tempfile.mkdtemp(prefix="kavrel-bench-")
    try:
        out = os.path.join(work, "compressed.7z")
        argv, stdout_path = builder(tool, path, out)
        _, cpu, rss, _ = run_measured(argv, stdout_path)
        return {"size": os.path.getsize(out), "cpu": cpu, "rss": rss}
    finally:
        shutil.rmtree(work, ignore_errors=True)


def kavrel_job(kavrel, level, path):
    """Compresses a copy of the file (the archive is written next to its
    input), extracts it into a fresh directory and compares."""
    work = tempfile.mkdtemp(prefix="kavrel-bench-")
    try:
        name = os.path.basename(path)
        copy = os.path.join(work, name)
        shutil.copyfile(path, copy)
        _, cpu, rss, text = run_measured([kavrel, "-%d" % level, copy], cwd=work)
        archive = copy + ".kavrel"
        if not os.path.exists(archive):
            raise RuntimeError("kavrel -%d %s wrote no archive:\n%s" % (level, name, text))
        used = re.search(r"used (\d+) bytes of memory", text)
        outdir = os.path.join(work, "extracted")
        os.mkdir(outdir)
        _, dcpu, drss, dtext = run_measured([kavrel, "-d", archive, outdir], cwd=work)
        extracted = os.path.join(outdir, name)
        identical = os.path.exists(extracted) and filecmp.cmp(path, extracted, shallow=False)
        dused = re.search(r"used (\d+) bytes of memory", dtext)
        return {
            "size": os.path.getsize(archive), "cpu": cpu, "rss": rss,
            "used": int(used.group(1)) if used else None,
            "dcpu": dcpu, "drss": drss, "dused": int(dused.group(1)) if dused else None,
            "identical": identical,
        }
    finally:
        shutil.rmtree(work, ignore_errors=True)


def mib(n):
    return "%.1f" % (n / 1048576.0) if n is not None else "-"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--corpus", default=os.path.join(REPO, "..", "shared", "corpus"))
    parser.add_argument("--kavrel", default=os.path.join(REPO, "build", "kavrel"))
    parser.add_argument("-l", "--levels", default="1,3,5", help="comma-separated kavrel levels")
    parser.add_argument("-j", "--jobs", type=int, default=max(1, min(8, (os.cpu_count() or 2) // 2)))
    parser.add_argument("--files", default="", help="comma-separated file names (default: all)")
    parser.add_argument("--no-peers", action="store_true")
    args = parser.parse_args()

    levels = [int(x) for x in args.levels.split(",") if x]
    corpus = os.path.abspath(args.corpus)
    kavrel = os.path.abspath(args.kavrel)
    if not os.access(kavrel, os.X_OK):
        sys.exit("no kavrel binary at %s (build it, or pass --kavrel)" % kavrel)
    if not os.path.isdir(corpus):
        sys.exit("no corpus at %s (pass --corpus)" % corpus)
    names = sorted(n for n in os.listdir(corpus)
                   if os.path.isfile(os.path.join(corpus, n)) and n != "MANIFEST.tsv")
    if args.files:
        wanted = args.files.split(",")
        names = [n for n in names if n in wanted]
    peers = {} if args.no_peers else ensure_peers(PEERS)
    peer_order = [p[0] for p in PEERS if p[0] in peers]
    builders = {p[0]: p[3] for p in PEERS}

    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for name in names:
            path = os.path.join(corpus, name)
            for level in levels:
                jobs[(name, "kavrel -%d" % level)] = pool.submit(kavrel_job, kavrel, level, path)
            for peer in peer_order:
                jobs[(name, peer)] = pool.submit(peer_job, peer, peers[peer], builders[peer], path)
        results = {}
        for key, future in jobs.items():
            try:
                results[key] = future.result()
            except (RuntimeError, OSError) as e:
                results[key] = {"error": str(e)}

    kavrel_tools = ["kavrel -%d" % level for level in levels]
    failures = ["%s %s: %s" % (tool, name, r["error"]) for (name, tool), r in results.items() if "error" in r]
    results = {key: r for key, r in results.items() if "error" not in r}
    peer_order = [p for p in peer_order if all((name, p) in results for name in names)]
    print("%-11s %9s  %-11s %9s %7s %8s  %s" % ("file", "bytes", "tool", "size", "bpb", "cpu s", "notes"))
    totals = {}
    for name in names:
        n = os.path.getsize(os.path.join(corpus, name))
        best_size = min((results[(name, p)]["size"] for p in peer_order), default=None)
        best_peer = min(peer_order, key=lambda p: results[(name, p)]["size"]) if peer_order else None
        for tool in peer_order + kavrel_tools:
            r = results.get((name, tool))
            if r is None:
                print("%-11s %9d  %-11s  FAILED" % (name, n, tool))
                continue
            t = totals.setdefault(tool, [0, 0, 0.0])
            t[0] += n
            t[1] += r["size"]
            t[2] += r["cpu"]
            notes = ""
            if tool.startswith("kavrel"):
                if not r["identical"]:
                    failures.append("%s %s: extracted file differs" % (tool, name))
                    notes += "EXTRACTION DIFFERS  "
                if best_size:
                    best_cpu = results[(name, best_peer)]["cpu"]
                    notes += "size %.3f x, cpu %.1f x of %s; " % (
                        r["size"] / best_size, r["cpu"] / best_cpu if best_cpu else float("inf"), best_peer)
                notes += "used %s MiB, rss %s MiB (%+.1f%%), extract %.2f s" % (
                    mib(r["used"]), mib(r["rss"]),
                    100.0 * (r["rss"] / r["used"] - 1) if r["used"] else 0.0, r["dcpu"])
            print("%-11s %9d  %-11s %9d %7.4f %8.2f  %s" % (
                name, n, tool, r["size"], 8.0 * r["size"] / n, r["cpu"], notes))
        print()

    print("%-23s %10s %10s %7s %9s %11s" % ("total", "bytes", "size", "bpb", "cpu s", "us/byte"))
    for tool in peer_order + kavrel_tools:
        if tool not in totals:
            continue
        n, size, cpu = totals[tool]
        print("%-23s %10d %10d %7.4f %9.2f %11.3f" % (tool, n, size, 8.0 * size / n, cpu, 1e6 * cpu / n))
    print()

    print("memory per level (compress runs): printed figure, largest peak RSS, RSS above the figure")
    for level in levels:
        tool = "kavrel -%d" % level
        rows = [results[(name, tool)] for name in names if (name, tool) in results]
        if not rows:
            continue
        used = max((r["used"] or 0) for r in rows)
        worst = max(rows, key=lambda r: r["rss"] / r["used"] if r["used"] else 0)
        above = 100.0 * (worst["rss"] / worst["used"] - 1) if worst["used"] else float("nan")
        print("  level %d: used %s MiB, peak RSS %s MiB, worst %+.1f%% %s" % (
            level, mib(used), mib(max(r["rss"] for r in rows)), above,
            "(within 10%)" if above <= 10.0 else "(MORE THAN 10% ABOVE)"))

    texts = [n for n in TEXT_FILES if n in names]
    rivals = [p for p in ("xz -9e", "bzip2 -9", "7z PPMd") if p in peer_order]
    for level in levels:
        tool = "kavrel -%d" % level
        lost = ["%s (%s)" % (n, p) for n in texts for p in rivals
                if (n, tool) not in results or results[(n, tool)]["size"] >= results[(n, p)]["size"]]
        print("%s smaller than %s on every text file: %s" % (
            tool, ", ".join(rivals) or "(no peers)", "yes" if not lost else "no: " + ", ".join(lost)))
    if "prose.txt" in names:
        n = os.path.getsize(os.path.join(corpus, "prose.txt"))
        print("prose.txt CPU time per byte: " + ", ".join(
            "level %d %.3f us" % (level, 1e6 * results[("prose.txt", "kavrel -%d" % level)]["cpu"] / n)
            for level in levels if ("prose.txt", "kavrel -%d" % level) in results))
    # JPEG files: how far below the original each level gets, beside the
    # best peer, and the CPU time per byte beside prose.txt's.
    for name in (n for n in names if n.lower().endswith((".jpg", ".jpeg"))):
        n = os.path.getsize(os.path.join(corpus, name))
        best = min((results[(name, p)]["size"] for p in peer_order), default=None)
        for level in levels:
            r = results.get((name, "kavrel -%d" % level))
            if r is None:
                continue
            line = "%s level %d: %d bytes, %.1f%% below the original" % (name, level, r["size"], 100.0 * (1 - r["size"] / n))
            if best:
                line += " (best peer %.1f%% below)" % (100.0 * (1 - best / n))
            line += ", %.3f us/byte" % (1e6 * r["cpu"] / n)
            prose = results.get(("prose.txt", "kavrel -%d" % level))
            if prose:
                line += " (prose.txt %.3f us/byte)" % (1e6 * prose["cpu"] / os.path.getsize(os.path.join(corpus, "prose.txt")))
            print(line)
    if failures:
        print("\n".join(["", "FAILURES:"] + failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
