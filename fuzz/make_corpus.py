#!/usr/bin/env python3
"""Regenerates the seed corpora under fuzz/corpus/ from the end-to-end case
table (its kxa files and argument lists), slices of the bundled sample maps,
and the kxb files that the built converter makes of them.

    fuzz/make_corpus.py BUILD_DIR     (BUILD_DIR holds src/kxatokxb/kxatokxb)
"""
import hashlib
import os
import struct
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "fuzz", "corpus")


def words_of(text):
    """The case table's words: bare, or quoted with C escapes."""
    out, i = [], 0
    while i < len(text):
        if text[i] == " ":
            i += 1
            continue
        if text[i] != '"':
            j = text.find(" ", i)
            j = len(text) if j < 0 else j
            out.append(text[i:j].encode())
            i = j
            continue
        word, i = bytearray(), i + 1
        while i < len(text) and text[i] != '"':
            c = text[i]
            if c == "\\":
                i += 1
                c = text[i]
                if c == "x":
                    word.append(int(text[i + 1:i + 3], 16))
                    i += 3
                    continue
                word += {"n": b"\n", "r": b"\r", "t": b"\t", "0": b"\0"}.get(c, c.encode())
            else:
                word += c.encode()
            i += 1
        out.append(bytes(word))
        i += 1
    return out


def table_fixtures():
    kxa, args = [], []
    with open(os.path.join(ROOT, "tests", "kxatokxb", "cli_cases.txt")) as f:
        for line in f:
            line = line.rstrip("\n")
            key, _, rest = line.partition(" ")
            if key == "file" and " @" not in rest and rest.split(" ")[0].endswith(".kxa"):
                kxa.append(words_of(rest)[1])
            elif key == "args":
                args.append(words_of(rest))
    return kxa, args


def sample_slices():
    slices = []
    for name, start, count in (("ne_110m_land.kxa", 0, 120), ("ne_110m_land.kxa", 2000, 60),
                               ("ne_110m_land_raw.kxa", 3480, 80)):
        with open(os.path.join(ROOT, "data", name), "rb") as f:
            lines = f.read().split(b"\n")
        slices.append(b"\n".join(lines[start:start + count]) + b"\n")
    return slices


def feature_seed(flags, features):
    """The feature_writer target's encoding: an options byte, then per point an
    operation byte and two coordinates (hundredths of a degree), a byte
    ending each part, feature or section."""
    out = bytearray([flags])
    for feature in features:
        if feature == "section":
            out.append(7)
            continue
        for k, part in enumerate(feature):
            if k:
                out.append(5)
            for lon, lat in part:
                out.append(0)
                for v in (lon, lat):
                    out += bytes([65]) + int(round(v * 100)).to_bytes(2, "little", signed=True)
        out.append(6 | (3 << 3))
    return bytes(out)


def feature_seeds():
    with open(os.path.join(ROOT, "data", "ne_110m_land_raw.kxa")) as f:
        lines = f.read().split("\n")[3480:3560]
    sample, part = [], []
    for line in lines:
        if not line.strip():
            if part:
                sample.append([part])
            part = []
        else:
            lat, lon = map(float, line.split())
            part.append((lon, lat))
    if part:
        sample.append([part])
    hand = [
        [[(0, 0), (40, 0), (41, 10)]],
        [[(179, 0), (-179, 50)], [(170, 0), (179, 0), (-170, 0)]],
        "section",
        [[(185, 0), (186, 0), (-170, 40)]],
        [[(-200, 5), (-240, -30)], [(10, 80), (10, 90)]],
        [[(0, 89.5), (60, 89.9), (60, -89.9)]],
    ]
    return [feature_seed(flags, features) for flags in (0, 1, 2, 6)
            for features in (sample, hand)]


# The GDAL features target's encoding (fuzz/gdal_harness.cpp): an options
# byte (bit 0: SPLIT_LONG_STEPS=NO, bits 1-3: a CLAMP_LATITUDE value), then
# operations. The CRS numbers index its list (0 none, 1 EPSG:4326, 3
# EPSG:3857, 4 EPSG:4978, 6 and 7 the polar stereographic ones, 9 a local CRS).
def gdal_layer(crs, mode=0, kind=0):
    return bytes([0, crs, mode, kind])


def gdal_wkt(text, layer=0):
    return bytes([4 | layer << 3]) + text.encode() + b"\0"


def gdal_wkb(data, layer=0):
    return bytes([1 | layer << 3]) + data


def gdal_line(points, layer=0):
    """A line of chosen coordinates, each in hundredths (with heights when
    the points have three)."""
    out = bytes([(7 if len(points[0]) == 3 else 6) | layer << 3, len(points)])
    for p in points:
        for v in p:
            out += bytes([65]) + int(round(v * 100)).to_bytes(2, "little", signed=True)
    return out


def wkb_points(points, dims):
    return b"".join(struct.pack("<" + "d" * dims, *p) for p in points)


def wkb_line(points, code=2):
    dims = len(points[0]) if points else 2
    return struct.pack("<BII", 1, code, len(points)) + wkb_points(points, dims)


def wkb_polygon(rings, code=3):
    out = struct.pack("<BII", 1, code, len(rings))
    for ring in rings:
        out += struct.pack("<I", len(ring)) + wkb_points(ring, len(ring[0]))
    return out


def wkb_collection(code, members):
    return struct.pack("<BII", 1, code, len(members)) + b"".join(members)


GDAL_WKT = [
    "LINESTRING (0 0,40 0,41 10)",
    "LINESTRING Z (1 2 3,4 5 6)",
    "LINESTRING M (1 2 3,4 5 6)",
    "LINESTRING ZM (1 2 3 4,4 5 6 7)",
    "LINESTRING EMPTY",
    "POLYGON ((0 0,10 0,10 10,0 10,0 0),(2 2,3 2,3 3,2 2))",
    "POLYGON EMPTY",
    "MULTILINESTRING ((179 0,-179 50),(170 0,179 0,-170 0))",
    "MULTIPOLYGON (((0 0,1 0,1 1,0 0)),((5 5,6 5,6 6,5 5)))",
    "GEOMETRYCOLLECTION (LINESTRING (0 0,1 1),POLYGON ((0 0,1 0,1 1,0 0)))",
    "GEOMETRYCOLLECTION EMPTY",
    "CIRCULARSTRING (0 0,1 1,2 0)",
    "COMPOUNDCURVE (CIRCULARSTRING (0 0,1 1,2 0),(2 0,3 0))",
    "CURVEPOLYGON (CIRCULARSTRING (0 0,2 0,2 2,0 2,0 0))",
    "MULTICURVE ((0 0,1 1),CIRCULARSTRING (0 0,1 1,2 0))",
    "MULTISURFACE (CURVEPOLYGON (CIRCULARSTRING (0 0,2 0,2 2,0 2,0 0)))",
    "TRIANGLE ((0 0,0 1,1 1,0 0))",
    "TIN Z (((0 0 0,0 1 0,1 1 0,0 0 0)),((1 1 0,2 1 0,2 2 0,1 1 0)))",
    "POLYHEDRALSURFACE Z (((0 0 0,0 1 0,1 1 0,0 0 0)))",
    "GEOMETRYCOLLECTION (TIN (((0 0,0 1,1 1,0 0))),LINESTRING (0 0,1 1))",
    "POINT (1 2)",
    "MULTIPOINT ((1 2),(3 4))",
    "GEOMETRYCOLLECTION (LINESTRING (0 0,1 1),POINT (5 5))",
    "LINESTRING (185 0,186 0,-170 40)",
    "LINESTRING (-200 5,-240 -30)",
    "LINESTRING (0 89.5,60 89.9,60 -89.9)",
    "LINESTRING (0 nan,1 1)",
    "LINESTRING (0 0,inf 1)",
]


def gdal_feature_seeds():
    plain = bytes([0]) + b"".join(gdal_wkt(w) for w in GDAL_WKT)
    wkb = bytes([0]) + b"".join(gdal_wkb(g) for g in (
        wkb_line([(0, 0), (10, 10), (20, 0)]),
        wkb_line([(0, 0, 5), (10, 10, 5)], 1002),        # ISO Z
        wkb_line([(0, 0, 5), (10, 10, 5)], 0x80000002),  # GDAL's 2.5D
        wkb_line([(0, 0, 1, 2), (1, 1, 3, 4)], 3002),    # ZM
        wkb_line([]),
        wkb_polygon([[(0, 0), (4, 0), (4, 4), (0, 0)]]),
        wkb_polygon([[(0, 0, 0), (0, 1, 0), (1, 1, 0), (0, 0, 0)]], 1017),  # triangle Z
        wkb_collection(1016, [wkb_polygon([[(0, 0, 0), (0, 1, 0), (1, 1, 0), (0, 0, 0)]],
                                          1017)]),                          # TIN Z
        wkb_collection(15, [wkb_polygon([[(0, 0), (0, 1), (1, 1), (0, 0)]])]),  # surface
        wkb_collection(7, [wkb_line([(1, 1), (2, 2)]), wkb_collection(5, [])]),
        wkb_line([(0, 0), (1, 1), (2, 0)], 8),           # circular string
    ))
    # Several layers in several CRSs, each with a line of its own units.
    crs_lines = [(0, "LINESTRING (10 50,11 51)"), (1, "LINESTRING (10 50,11 51)"),
                 (2, "LINESTRING (50 10,51 11)"), (3, "LINESTRING (1000000 6000000,1100000 6100000)"),
                 (4, "LINESTRING Z (4000000 500000 4900000,4000000 510000 4900000)"),
                 (5, "LINESTRING (500000 5000000,510000 5010000)"),
                 (6, "LINESTRING (0 -1000000,10000 -990000,20000 -1000000)"),
                 (7, "LINESTRING (0 1000000,10000 990000,20000 1000000)"),
                 (8, "LINESTRING Z (10 50 100,11 51 200)")]
    layers = bytes([0])
    for i, (crs, wkt) in enumerate(crs_lines[:8]):
        layers += gdal_layer(crs, mode=i) + gdal_wkt(wkt, layer=i)
    layers_back = bytes([0]) + gdal_layer(0) + gdal_layer(3) + gdal_wkt("LINESTRING (0 0,1 1)", 1) \
        + gdal_wkt("LINESTRING (0 0,1 1)", 0) + gdal_layer(8, mode=3 | 5 << 3) \
        + gdal_wkt(crs_lines[8][1], 2) + bytes([5 | 2 << 3])
    chosen = bytes([0]) + gdal_line([(0, 80), (0, 89.5), (170, 85)]) \
        + gdal_line([(1, 2, 3), (4, 5, 6)]) + gdal_line([(-170, 10), (170, -10)])
    # ogr2ogr's transactions: -skipfailures (a rollback, then a new
    # transaction), and a translation that stops (a rollback, then the end).
    start, commit, rollback = (bytes([5 | (k | layer << 2) << 3]) for k in (1, 2, 3)
                               for layer in (0,))
    skipping = bytes([0]) + gdal_layer(0) + start + gdal_wkt("LINESTRING (0 0,1 1)") + rollback \
        + start + gdal_wkt("LINESTRING (2 2,3 3)") + commit
    stopping = bytes([0]) + gdal_layer(0) + start + gdal_wkt("LINESTRING (0 0,1 1)") \
        + gdal_wkt("POINT (1 1)") + rollback
    return [bytes([flags]) + body[1:] for flags in (0, 1, 2, 6)
            for body in (plain, wkb, layers, layers_back, chosen, skipping, stopping)]


def write_seeds(target, seeds):
    directory = os.path.join(CORPUS, target)
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    for seed in seeds:
        name = hashlib.sha1(seed).hexdigest()[:16]
        with open(os.path.join(directory, name), "wb") as f:
            f.write(seed)


def converted(binary, kxa_files):
    """The kxb files the converter makes, finished or stopped part way."""
    out = []
    for kxa in kxa_files:
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "map.kxa"), "wb") as f:
                f.write(kxa)
            subprocess.run([binary, "map"], cwd=d, stdout=subprocess.DEVNULL)
            path = os.path.join(d, "map.kxb")
            if os.path.exists(path) and os.path.getsize(path) > 0:
                out.append(open(path, "rb").read())
    return out


def main():
    binary = os.path.join(os.path.abspath(sys.argv[1]), "src", "kxatokxb", "kxatokxb")
    kxa, args = table_fixtures()
    kxa += sample_slices()
    kxa = sorted(set(kxa))

    write_seeds("conversion", kxa)
    # Reader: whole reads, small reads with restarts, a read failing half way.
    write_seeds("reader", [prefix + k for k in kxa for prefix in (b"\0\0\0", b"\x05\xc0\xb6")])
    write_seeds("command_line", sorted({b"\0" + b"\0".join(a) for a in args} |
                                       {b"\1map", b"\2map"}))
    write_seeds("kxb_decoder", sorted(set(converted(binary, kxa))))
    write_seeds("feature_writer", sorted(set(feature_seeds())))
    write_seeds("features", sorted(set(gdal_feature_seeds())))


if __name__ == "__main__":
    main()
