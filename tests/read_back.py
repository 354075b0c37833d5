#!/usr/bin/env python3
"""The output's forms as the next program reads them.

Runs the gridsift binary given as the first argument on random grids, from a
file, a pipe and standard input, to a file and to standard output, on several
thread counts, and checks:
  - csv, read with the csv module, and geojson, read with the json module,
    hold exactly the points that gcp with --precision round-trip holds;
  - gdal's lines are "-gcp" and the same four numbers, every digit kept;
  - aux, read with an XML parser, and qgis-points (the row negated) too;
  - a window's geojson holds the points gcp holds; a window that is
    reversed or holds no point is refused alike in both forms (status 1);
  - --verbatim writes the very lines a selection by line number picks, byte
    for byte (CR LF, decimal commas, extra fields, no final line end).
Prints what differs and exits with 1 on the first difference.
"""
import csv
import io
import json
import os
import random
import subprocess
import sys
import tempfile
from xml.etree import ElementTree

BINARY = sys.argv[1]


def run(args, stdin=None, shell_pipe=False):
    """gridsift's standard output for `args`; the input through a pipe when asked."""
    if shell_pipe:
        with open(args[-3], "rb") as source:
            data = source.read()
        args = args[:-3] + ["-"] + args[-2:]
        done = subprocess.run([BINARY] + args, input=data, capture_output=True, check=False)
    else:
        done = subprocess.run([BINARY] + args, input=stdin, capture_output=True, check=False)
    if done.returncode != 0:
        fail(f"{args}: status {done.returncode}: {done.stdout!r} {done.stderr!r}")
    return done.stdout


def fail(message):
    print(message)
    sys.exit(1)


def random_grid(rng, rows, width, extra, final_end):
    lines = []
    for r in range(rows + 1):
        for c in range(width if r < rows else extra):
            third = f"{rng.uniform(-1e7, 1e7):.{rng.randint(0, 9)}f}"
            fourth = f"{rng.uniform(-90, 90):.{rng.randint(0, 12)}e}"
            if rng.random() < 0.3:
                third = third.replace(".", ",")
            sep = rng.choice([" ", "\t", ";", "  "])
            line = sep.join([str(c), str(r * 7), third, fourth])
            if rng.random() < 0.2:
                line += " id=" + str(rng.randint(0, 999))
            lines.append(line + rng.choice(["\n", "\r\n"]))
    text = "".join(lines)
    if not final_end:
        text = text.rstrip("\r\n")
    return text.encode()


def gcp_points(text):
    points = []
    for line in text.decode().splitlines():
        c, r, x, y = line.split(" ")
        points.append((int(c), int(r), float(x), float(y)))
    return points


def kept_lines(text, row_step, column_step):
    """The kept lines by line number alone, as awk's NR would pick them."""
    lines = text.splitlines(keepends=True)
    if lines and not lines[-1].endswith(b"\n"):
        before = lines[-2] if len(lines) > 1 else b"\n"
        lines[-1] += b"\r\n" if before.endswith(b"\r\n") else b"\n"
    columns = [int(line.replace(b";", b" ").replace(b"\t", b" ").split()[0]) for line in lines]
    width = next((i for i in range(1, len(lines)) if columns[i] == 0), len(lines))
    if width == 0:
        return b""
    rows = len(lines) // width
    return b"".join(lines[i] for i in range(rows * width)
                    if (i // width) % row_step == 0 and (i % width) % column_step == 0)


def main():
    rng = random.Random(24)
    with tempfile.TemporaryDirectory() as scratch:
        grid_path = os.path.join(scratch, "grid.gcp")
        out_path = os.path.join(scratch, "out")
        for rows, width, extra, final_end in [(0, 0, 7, True), (9, 13, 4, False),
                                              (30, 40, 0, True), (200, 57, 3, False)]:
            text = random_grid(rng, rows, width, extra, final_end)
            with open(grid_path, "wb") as grid:
                grid.write(text)
            for threads in ("1", "2", "8"):
                for step in ("2", "3"):
                    common = ["--threads", threads]
                    where = f"{rows} x {width} + {extra}, {threads} threads, step {step}"
                    expected = gcp_points(run(common + ["--precision", "round-trip",
                                                        grid_path, step, "-"]))
                    csv_text = run(common + ["--format", "csv", grid_path, step, "-"],
                                   shell_pipe=True)
                    table = list(csv.reader(io.StringIO(csv_text.decode(), newline="")))
                    if table[0] != ["pixel", "line", "x", "y"]:
                        fail(f"{where}: csv header {table[0]}")
                    got = [(int(c), int(r), float(x), float(y)) for c, r, x, y in table[1:]]
                    if got != expected:
                        fail(f"{where}: csv differs from gcp")

                    run(common + ["--format", "geojson", grid_path, step, out_path])
                    with open(out_path, "rb") as output:
                        collection = json.loads(output.read().decode())
                    if collection["type"] != "FeatureCollection" or "crs" in collection:
                        fail(f"{where}: geojson is no FeatureCollection: {collection.keys()}")
                    got = [(f["properties"]["column"], f["properties"]["row"],
                            f["geometry"]["coordinates"][0], f["geometry"]["coordinates"][1])
                           for f in collection["features"]
                           if f["type"] == "Feature" and f["geometry"]["type"] == "Point"]
                    if got != expected or len(got) != len(collection["features"]):
                        fail(f"{where}: geojson differs from gcp")

                    gdal = run(common + ["--format", "gdal", grid_path, step, "-"])
                    got = []
                    for line in gdal.decode().splitlines():
                        flag, c, r, x, y = line.split(" ")
                        if flag != "-gcp":
                            fail(f"{where}: gdal line {line!r}")
                        got.append((int(c), int(r), float(x), float(y)))
                    if got != expected:
                        fail(f"{where}: gdal differs from gcp")

                    aux = run(common + ["--format", "aux", grid_path, step, "-"], shell_pipe=True)
                    root = ElementTree.fromstring(aux.decode())
                    got = [(int(g.get("Pixel")), int(g.get("Line")), float(g.get("X")),
                            float(g.get("Y"))) for g in root.iter("GCP")]
                    if root.tag != "PAMDataset" or got != expected:
                        fail(f"{where}: aux differs from gcp")

                    points = run(common + ["--format", "qgis-points", grid_path, step, "-"])
                    table = list(csv.reader(io.StringIO(points.decode(), newline="")))
                    if table[0] != "mapX,mapY,sourceX,sourceY,enable,dX,dY,residual".split(","):
                        fail(f"{where}: qgis-points header {table[0]}")
                    got = [(int(c), -int(r), float(x), float(y))
                           for x, y, c, r, on, _, _, _ in table[1:] if on == "1"]
                    if got != expected or len(got) != len(table) - 1:
                        fail(f"{where}: qgis-points differs from gcp")

                    # A window: the same points in both forms, or refused
                    # alike when it is reversed or holds no point.
                    window = [f"--rows={rng.randint(0, 4)}:{rng.choice(['', '3', '9'])}",
                              f"--columns={rng.randint(0, 6)}:", "--keep-edges"]
                    gcp_run = subprocess.run([BINARY] + common + window +
                                             ["--precision", "round-trip", grid_path, step, "-"],
                                             capture_output=True, check=False)
                    json_run = subprocess.run([BINARY] + common + window +
                                              ["--format", "geojson", grid_path, step, "-"],
                                              capture_output=True, check=False)
                    if gcp_run.returncode == 1:
                        if (json_run.returncode, json_run.stderr) != (1, gcp_run.stderr):
                            fail(f"{where}, {window}: refused otherwise in geojson: "
                                 f"{gcp_run.stderr!r} {json_run.stderr!r}")
                    elif gcp_run.returncode != 0 or json_run.returncode != 0:
                        fail(f"{where}, {window}: status {gcp_run.returncode}/"
                             f"{json_run.returncode}: {gcp_run.stderr!r} {json_run.stderr!r}")
                    else:
                        expected = gcp_points(gcp_run.stdout)
                        collection = json.loads(json_run.stdout)
                        got = [(f["properties"]["column"], f["properties"]["row"],
                                f["geometry"]["coordinates"][0], f["geometry"]["coordinates"][1])
                               for f in collection["features"]]
                        if got != expected:
                            fail(f"{where}, {window}: geojson differs from gcp")

                    verbatim = run(common + ["--verbatim", "-", step, "-"], stdin=text)
                    if verbatim != kept_lines(text, int(step), int(step)):
                        fail(f"{where}: --verbatim from standard input differs")
                    run(common + ["--verbatim", grid_path, step, out_path])
                    with open(out_path, "rb") as output:
                        if output.read() != verbatim:
                            fail(f"{where}: --verbatim to a file differs")


main()
