#!/usr/bin/env python3
"""Kills the worker at random moments of a replacing job and counts what stays.

A folder already holds the results of N small PNGs; the same job with
`overwrite` runs again and again, its worker killed by SIGKILL at a random
moment of a whole job's duration. After every kill it counts the hidden
temporary files in the folder and checks that every final name holds a
complete result; at the end one whole job runs and the leftovers are counted
again (what a later run leaves of them).

    bench/replace_kills.py [--binary build/app/quarvel] [--inputs 600]
                           [--threads 3] [--kills 60] [--seed 1]
                           [--folder DIR]   (default: a new folder in /tmp)
"""
import argparse
import json
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

TEMP_NAME = re.compile(r"^\..+-quarvel-[0-9]+-[0-9]+\.tmp$")


def write_png(path, width, height, seed):
    rows = b"".join(
        b"\0" + bytes((x * 7 + y * 3 + seed * 11) % 256 for x in range(width * 3)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def start_worker(binary, request):
    child = subprocess.Popen([binary, "--quarvel-worker"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
    child.stdin.write(request)
    child.stdin.flush()
    return child


def whole_job(binary, request):
    child = start_worker(binary, request)
    lines = child.stdout.read().decode().splitlines()
    child.stdin.close()
    child.wait()
    if not lines or json.loads(lines[-1]).get("error") is not None:
        sys.exit("the whole job failed: " + (lines[-1] if lines else "no output"))


def survey(out, reference):
    """(hidden temporary names, final names that are not a complete result)."""
    temps, damaged = [], []
    for name in os.listdir(out):
        if TEMP_NAME.match(name):
            temps.append(name)
        elif name not in reference:
            damaged.append(name)
        else:
            with open(os.path.join(out, name), "rb") as f:
                if f.read() != reference[name]:
                    damaged.append(name)
    return temps, damaged


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=os.path.join(here, "build/app/quarvel"))
    ap.add_argument("--inputs", type=int, default=600)
    ap.add_argument("--threads", type=int, default=3)
    ap.add_argument("--kills", type=int, default=60)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--folder")
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="quarvel-kills-", dir=args.folder)
    try:
        inputs = os.path.join(work, "in")
        out = os.path.join(work, "out")
        os.makedirs(inputs)
        paths = []
        for i in range(args.inputs):
            paths.append(os.path.join(inputs, "img%03d.png" % i))
            write_png(paths[-1], 24, 16, i)
        pipeline = {"format": "png", "quality": 80, "maxWidth": 4000, "maxHeight": 4000, "resize": False,
                    "crop": False, "output": out, "workers": args.threads, "overwrite": True,
                    "runtime": {"cpuThreads": args.threads, "collision": "overwrite"}}
        request = (json.dumps({"paths": paths, "pipeline": pipeline}) + "\n").encode()

        whole_job(args.binary, request)  # the folder now holds the results
        # The kills are spread over a job that replaces them.
        started = time.monotonic()
        whole_job(args.binary, request)
        full = time.monotonic() - started
        reference = {}
        for name in os.listdir(out):
            with open(os.path.join(out, name), "rb") as f:
                reference[name] = f.read()

        rng = random.Random(args.seed)
        kills_leaving = 0
        most = 0
        damaged_total = 0
        seen = set()
        for _ in range(args.kills):
            child = start_worker(args.binary, request)
            time.sleep(rng.uniform(0, full))
            child.send_signal(signal.SIGKILL)
            child.wait()
            child.stdout.close()
            child.stdin.close()
            temps, damaged = survey(out, reference)
            most = max(most, len(temps))
            damaged_total += len(damaged)
            if set(temps) - seen:
                kills_leaving += 1
            seen.update(temps)
        before_last = len(survey(out, reference)[0])
        whole_job(args.binary, request)
        temps, damaged = survey(out, reference)
        damaged_total += len(damaged)
        print(f"inputs {args.inputs}, threads {args.threads}, kills {args.kills}, whole job {full:.2f} s")
        print(f"kills that left a new hidden temporary file: {kills_leaving} of {args.kills}")
        print(f"hidden temporary files at most: {most}; after the kills: {before_last}; "
              f"after one more whole job: {len(temps)}")
        print(f"final names not holding a complete result: {damaged_total}")
        return 0 if damaged_total == 0 else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
