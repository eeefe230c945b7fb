#!/usr/bin/env python3
"""Compresses every file of the sample corpus with kavrel and with peer
compressors and prints sizes, bits per byte and CPU time.

For each file and tool: the compressed size, bits per input byte, the CPU
seconds (user + system) and the wall-clock seconds of the compressing
process. kavrel is run at the
chosen levels; each archive is extracted into a fresh directory and compared
with the input, and its run's "used N bytes of memory" figure is set against
the peak resident memory of the process. kavrel's size and time are also
given relative to the best peer on that file.

Peers are the compressors packaged by Debian: xz -9e, bzip2 -9,
zstd --ultra -22, brotli -q 11, 7-Zip's PPMd (-m0=PPMd -mx9), and the
context-mixing archivers zpaq (-m4 and -m5, one thread: -t1) and lrzip -z
(one thread: -p1). Missing ones are installed with apt-get when the script
runs as root, and skipped with a note otherwise. Every peer runs on one
thread; kavrel's thread count is given per run (--threads sets
KAVREL_THREADS; "default" is kavrel's own choice).

Jobs run in parallel (-j). CPU times are those of the job's own process, so
the parallelism does not change them; wall times do depend on the load of
the machine, so time them with -j 1 on an otherwise idle machine.

Every peer's archive is extracted as well (on one thread), timed and
compared with the input.

The summary gives per tool CPU and wall seconds per MiB of input, with
kavrel's levels beside zpaq -m5 as the yardstick, and a per-level table of
compression and extraction speed (CPU and wall) with each time relative to
zpaq -m5 -t1 and zpaq -m4 -t1 measured in the same run.

Usage: bench/corpus_bench.py [--corpus DIR] [--kavrel BIN] [-l 1,3,5] [-j N]
                             [--threads 1,4] [--files a,b] [--no-peers]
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
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TEXT_FILES = ("prose.txt", "src.h", "page.html", "words.txt")

# name, Debian package, binaries, compress builder (tool, input name,
# archive path) -> (argv, stdout file or None), extract builder (tool,
# archive path, output directory, input name) -> (argv, stdout file or
# None). Both run in the directory of the input, so that archivers store the
# plain name; the extracted file must appear as output directory / input
# name. Tools that write to standard output get it redirected; 7-Zip writes
# the archive itself (its name must end in .7z).
PEERS = [
    ("xz -9e", "xz-utils", ["xz"], lambda t, i, o: ([t, "-9e", "-T1", "-k", "-c", i], o),
     lambda t, a, d, n: ([t, "-d", "-T1", "-c", a], os.path.join(d, n))),
    ("bzip2 -9", "bzip2", ["bzip2"], lambda t, i, o: ([t, "-9", "-k", "-c", i], o),
     lambda t, a, d, n: ([t, "-d", "-c", a], os.path.join(d, n))),
    ("zstd -22", "zstd", ["zstd"], lambda t, i, o: ([t, "--ultra", "-22", "-q", "-c", i], o),
     lambda t, a, d, n: ([t, "-d", "-q", "-c", a], os.path.join(d, n))),
    ("brotli -q11", "brotli", ["brotli"], lambda t, i, o: ([t, "-q", "11", "-c", i], o),
     lambda t, a, d, n: ([t, "-d", "-c", a], os.path.join(d, n))),
    ("7z PPMd", "7zip", ["7zz", "7z"],
     lambda t, i, o: ([t, "a", "-bd", "-bso0", "-m0=PPMd", "-mx9", o, i], None),
     lambda t, a, d, n: ([t, "x", "-bd", "-bso0", "-mmt1", "-o" + d, a], None)),
    ("zpaq -m4", "zpaq", ["zpaq"], lambda t, i, o: ([t, "a", o, i, "-m4", "-t1"], os.devnull),
     lambda t, a, d, n: ([t, "x", a, n, "-to", os.path.join(d, n), "-t1"], os.devnull)),
    ("zpaq -m5", "zpaq", ["zpaq"], lambda t, i, o: ([t, "a", o, i, "-m5", "-t1"], os.devnull),
     lambda t, a, d, n: ([t, "x", a, n, "-to", os.path.join(d, n), "-t1"], os.devnull)),
    ("lrzip -z", "lrzip", ["lrzip"], lambda t, i, o: ([t, "-z", "-p1", "-q", "-f", "-o", o, i], None),
     lambda t, a, d, n: ([t, "-d", "-p1", "-q", "-f", "-o", os.path.join(d, n), a], None)),
]
YARDSTICK = "zpaq -m5"
# The peers whose compression and extraction times the per-level table sets
# kavrel's beside.
SPEED_PEERS = ("zpaq -m5", "zpaq -m4")


def run_measured(argv, stdout_path=None, cwd=None, env=None):
    """Runs argv to completion; returns (exit code, CPU seconds, peak RSS
    bytes, captured stdout text when not redirected, wall seconds)."""
    with tempfile.TemporaryFile() as err, tempfile.TemporaryFile() as captured:
        out = open(stdout_path, "wb") if stdout_path else captured
        try:
            start = time.monotonic()
            proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=err, cwd=cwd, env=env)
            _, status, usage = os.wait4(proc.pid, 0)
            wall = time.monotonic() - start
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
    return proc.returncode, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024, text, wall


def find_tool(candidates):
    for name in candidates:
        path = shutil.which(name)
        if path:
            return path
    return None


def ensure_peers(wanted):
    """Returns {peer name: tool path}; installs missing packages as root."""
    found, missing = {}, []
    for name, package, binaries, *_ in wanted:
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


def peer_job(name, tool, builders, path):
    """Compresses the file with a peer, extracts the archive into a fresh
    directory and compares, timing both runs."""
    compress, extract = builders
    work = tempfile.mkdtemp(prefix="kavrel-bench-")
    try:
        # 7-Zip wants its archive named .7z, zpaq .zpaq; the others take any name.
        out = os.path.join(work, "compressed.zpaq" if name.startswith("zpaq") else "compressed.7z")
        folder, base = os.path.split(path)
        argv, stdout_path = compress(tool, base, out)
        _, cpu, rss, _, wall = run_measured(argv, stdout_path, cwd=folder)
        outdir = os.path.join(work, "extracted")
        os.mkdir(outdir)
        argv, stdout_path = extract(tool, out, outdir, base)
        _, dcpu, _, _, dwall = run_measured(argv, stdout_path, cwd=folder)
        extracted = os.path.join(outdir, base)
        identical = os.path.exists(extracted) and filecmp.cmp(path, extracted, shallow=False)
        return {"size": os.path.getsize(out), "cpu": cpu, "rss": rss, "wall": wall, "threads": "1",
                "dcpu": dcpu, "dwall": dwall, "identical": identical}
    finally:
        shutil.rmtree(work, ignore_errors=True)


def kavrel_job(kavrel, level, threads, path):
    """Compresses a copy of the file (the archive is written next to its
    input), extracts it into a fresh directory and compares. threads: the
    KAVREL_THREADS value, or None for kavrel's default."""
    env = dict(os.environ)
    env.pop("KAVREL_THREADS", None)
    if threads is not None:
        env["KAVREL_THREADS"] = str(threads)
    work = tempfile.mkdtemp(prefix="kavrel-bench-")
    try:
        name = os.path.basename(path)
        copy = os.path.join(work, name)
        shutil.copyfile(path, copy)
        _, cpu, rss, text, wall = run_measured([kavrel, "-%d" % level, copy], cwd=work, env=env)
        archive = copy + ".kavrel"
        if not os.path.exists(archive):
            raise RuntimeError("kavrel -%d %s wrote no archive:\n%s" % (level, name, text))
        used = re.search(r"used (\d+) bytes of memory", text)
        outdir = os.path.join(work, "extracted")
        os.mkdir(outdir)
        _, dcpu, drss, dtext, dwall = run_measured([kavrel, "-d", archive, outdir], cwd=work, env=env)
        extracted = os.path.join(outdir, name)
        identical = os.path.exists(extracted) and filecmp.cmp(path, extracted, shallow=False)
        dused = re.search(r"used (\d+) bytes of memory", dtext)
        return {
            "size": os.path.getsize(archive), "cpu": cpu, "rss": rss, "wall": wall,
            "threads": "default" if threads is None else str(threads), "dwall": dwall,
            "used": int(used.group(1)) if used else None,
            "dcpu": dcpu, "drss": drss, "dused": int(dused.group(1)) if dused else None,
            "identical": identical,
        }
    finally:
        shutil.rmtree(work, ignore_errors=True)


def kavrel_name(level, threads):
    return "kavrel -%d" % level + ("" if threads is None else " t%d" % threads)


def mib(n):
    return "%.1f" % (n / 1048576.0) if n is not None else "-"


def print_speed_table(totals, peers, kavrel_tools):
    """Per tool over the whole corpus: compression and extraction speed by
    CPU and by wall time (input KB per second, KB = 1000 bytes) and each
    time relative to every speed peer measured in the same run (above 1:
    kavrel is slower)."""
    tools = [t for t in kavrel_tools + peers if t in totals]
    if not tools:
        return
    print("%-17s %-39s" % ("", "speed, KB/s") + "".join("  %-31s" % ("time / %s time" % p) for p in peers))
    print("%-17s %9s %9s %9s %9s" % ("tool", "comp cpu", "comp wall", "extr cpu", "extr wall")
          + "  %7s %7s %7s %7s" % ("c cpu", "c wall", "x cpu", "x wall") * len(peers))
    for tool in tools:
        n, _, cpu, wall, _, dcpu, dwall = totals[tool]
        line = "%-17s %9.0f %9.0f %9.0f %9.0f" % (
            tool, n / cpu / 1000.0, n / wall / 1000.0, n / dcpu / 1000.0, n / dwall / 1000.0)
        for peer in peers:
            pn, _, pcpu, pwall, _, pdcpu, pdwall = totals[peer]
            line += "  %7.2f %7.2f %7.2f %7.2f" % (
                (cpu / n) / (pcpu / pn), (wall / n) / (pwall / pn), (dcpu / n) / (pdcpu / pn),
                (dwall / n) / (pdwall / pn))
        print(line)
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--corpus", default=os.path.join(REPO, "..", "shared", "corpus"))
    parser.add_argument("--kavrel", default=os.path.join(REPO, "build", "kavrel"))
    parser.add_argument("-l", "--levels", default="1,3,5", help="comma-separated kavrel levels")
    parser.add_argument("-j", "--jobs", type=int, default=max(1, min(8, (os.cpu_count() or 2) // 2)))
    parser.add_argument("--threads", default="",
                        help="comma-separated KAVREL_THREADS values to run each level with (default: kavrel's own)")
    parser.add_argument("--files", default="", help="comma-separated file names (default: all)")
    parser.add_argument("--no-peers", action="store_true")
    args = parser.parse_args()

    levels = [int(x) for x in args.levels.split(",") if x]
    thread_counts = [int(x) for x in args.threads.split(",") if x] or [None]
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
    builders = {p[0]: (p[3], p[4]) for p in PEERS}

    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for name in names:
            path = os.path.join(corpus, name)
            for level in levels:
                for threads in thread_counts:
                    jobs[(name, kavrel_name(level, threads))] = pool.submit(kavrel_job, kavrel, level, threads, path)
            for peer in peer_order:
                jobs[(name, peer)] = pool.submit(peer_job, peer, peers[peer], builders[peer], path)
        results = {}
        for key, future in jobs.items():
            try:
                results[key] = future.result()
            except (RuntimeError, OSError) as e:
                results[key] = {"error": str(e)}

    kavrel_tools = [kavrel_name(level, threads) for level in levels for threads in thread_counts]
    failures = ["%s %s: %s" % (tool, name, r["error"]) for (name, tool), r in results.items() if "error" in r]
    results = {key: r for key, r in results.items() if "error" not in r}
    peer_order = [p for p in peer_order if all((name, p) in results for name in names)]
    print("%-11s %9s  %-11s %9s %7s %8s %8s %8s %8s  %s" % (
        "file", "bytes", "tool", "size", "bpb", "cpu s", "wall s", "x cpu s", "x wall s", "notes"))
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
            t = totals.setdefault(tool, [0, 0, 0.0, 0.0, r["threads"], 0.0, 0.0])
            t[0] += n
            t[1] += r["size"]
            t[2] += r["cpu"]
            t[3] += r["wall"]
            t[5] += r["dcpu"]
            t[6] += r["dwall"]
            notes = ""
            if not r["identical"]:
                failures.append("%s %s: extracted file differs" % (tool, name))
                notes += "EXTRACTION DIFFERS  "
            if tool.startswith("kavrel"):
                if best_size:
                    best_cpu = results[(name, best_peer)]["cpu"]
                    notes += "size %.3f x, cpu %.1f x of %s; " % (
                        r["size"] / best_size, r["cpu"] / best_cpu if best_cpu else float("inf"), best_peer)
                notes += "used %s MiB, rss %s MiB (%+.1f%%)" % (
                    mib(r["used"]), mib(r["rss"]), 100.0 * (r["rss"] / r["used"] - 1) if r["used"] else 0.0)
            print("%-11s %9d  %-11s %9d %7.4f %8.2f %8.2f %8.2f %8.2f  %s" % (
                name, n, tool, r["size"], 8.0 * r["size"] / n, r["cpu"], r["wall"], r["dcpu"], r["dwall"], notes))
        print()

    print("%-17s %7s %10s %10s %7s %9s %9s %10s %10s %s" % (
        "total", "threads", "bytes", "size", "bpb", "cpu s", "wall s", "cpu s/MiB", "wall s/MiB",
        "vs %s (cpu, wall)" % YARDSTICK))
    yard = totals.get(YARDSTICK)
    for tool in peer_order + kavrel_tools:
        if tool not in totals:
            continue
        n, size, cpu, wall, threads = totals[tool][:5]
        ratio = ""
        if yard and yard[2] > 0 and yard[3] > 0:
            ratio = "%.2f x, %.2f x" % ((cpu / n) / (yard[2] / yard[0]), (wall / n) / (yard[3] / yard[0]))
        print("%-17s %7s %10d %10d %7.4f %9.2f %9.2f %10.2f %10.2f %s" % (
            tool, threads, n, size, 8.0 * size / n, cpu, wall, cpu * 1048576.0 / n, wall * 1048576.0 / n, ratio))
    print()

    print_speed_table(totals, [p for p in SPEED_PEERS if p in totals], kavrel_tools)

    print("memory per level (compress runs): printed figure, largest peak RSS, RSS above the figure")
    for level in levels:
        tool = kavrel_name(level, thread_counts[0])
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
        tool = kavrel_name(level, thread_counts[0])
        lost = ["%s (%s)" % (n, p) for n in texts for p in rivals
                if (n, tool) not in results or results[(n, tool)]["size"] >= results[(n, p)]["size"]]
        print("%s smaller than %s on every text file: %s" % (
            tool, ", ".join(rivals) or "(no peers)", "yes" if not lost else "no: " + ", ".join(lost)))
    if "prose.txt" in names:
        n = os.path.getsize(os.path.join(corpus, "prose.txt"))
        print("prose.txt CPU time per byte: " + ", ".join(
            "level %d %.3f us" % (level, 1e6 * results[("prose.txt", kavrel_name(level, thread_counts[0]))]["cpu"] / n)
            for level in levels if ("prose.txt", kavrel_name(level, thread_counts[0])) in results))
    # JPEG files: how far below the original each level gets, beside the
    # best peer, and the CPU time per byte beside prose.txt's.
    for name in (n for n in names if n.lower().endswith((".jpg", ".jpeg"))):
        n = os.path.getsize(os.path.join(corpus, name))
        best = min((results[(name, p)]["size"] for p in peer_order), default=None)
        for level in levels:
            r = results.get((name, kavrel_name(level, thread_counts[0])))
            if r is None:
                continue
            line = "%s level %d: %d bytes, %.1f%% below the original" % (name, level, r["size"], 100.0 * (1 - r["size"] / n))
            if best:
                line += " (best peer %.1f%% below)" % (100.0 * (1 - best / n))
            line += ", %.3f us/byte" % (1e6 * r["cpu"] / n)
            prose = results.get(("prose.txt", kavrel_name(level, thread_counts[0])))
            if prose:
                line += " (prose.txt %.3f us/byte)" % (1e6 * prose["cpu"] / os.path.getsize(os.path.join(corpus, "prose.txt")))
            print(line)
    if failures:
        print("\n".join(["", "FAILURES:"] + failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
