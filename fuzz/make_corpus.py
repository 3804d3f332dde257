#!/usr/bin/env python3
"""Regenerates the seed corpora under fuzz/corpus/ from the end-to-end case
table (its kxa files and argument lists), slices of the bundled sample maps,
and the kxb files that the built converter makes of them.

    fuzz/make_corpus.py BUILD_DIR     (BUILD_DIR holds src/kxatokxb/kxatokxb)
"""
import hashlib
import os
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
    """The features target's encoding: an options byte, then per point an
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
    write_seeds("features", sorted(set(feature_seeds())))


if __name__ == "__main__":
    main()
