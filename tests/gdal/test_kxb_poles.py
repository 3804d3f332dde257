#!/usr/bin/env pytest
# -*- coding: utf-8 -*-
"""Steps toward a pole through the real ogr2ogr: a step that no inserted
point can bridge refuses its feature whole, and CLAMP_LATITUDE takes only
limits from which every step can be bridged.

OGR2OGR, KXBDUMP and GDAL_DRIVER_PATH name the programs and the plugin's
folder (defaults: ogr2ogr, and the build folder KX_BUILD_DIR, else build).
"""
import json
import os
import shutil
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(os.environ.get("KX_BUILD_DIR", os.path.join(ROOT, "build")))
os.environ.setdefault("GDAL_DRIVER_PATH", os.path.join(BUILD, "gdalplugins"))
OGR2OGR = os.environ.get("OGR2OGR") or "ogr2ogr"
KXBDUMP = os.environ.get("KXBDUMP") or os.path.join(BUILD, "src", "kxbdump", "kxbdump")

LARGEST_CLAMP = "89.99998"


def run(args):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True)


def has_driver():
    if shutil.which(OGR2OGR) is None:
        return False
    return "KXB" in run([OGR2OGR, "--formats"]).stdout


pytestmark = pytest.mark.skipif(not has_driver(), reason="ogr2ogr or the KXB plugin missing")


def write_geojson(path, geometries):
    features = [{"type": "Feature", "properties": {}, "geometry": g} for g in geometries]
    with open(path, "w") as f:
        json.dump({"type": "FeatureCollection", "features": features}, f)


def line(*points):
    return {"type": "LineString", "coordinates": [list(p) for p in points]}


def check(path):
    r = run([KXBDUMP, "--check", path])
    assert r.returncode == 0 and ": valid" in r.stdout, r.stdout + r.stderr


def latitudes(path):
    r = run([KXBDUMP, "--points", path])
    assert r.returncode == 0, r.stderr
    return [float(t.split()[0]) for t in r.stdout.splitlines() if t.strip()]


def test_unbridgeable_steps_refuse_their_feature_whole(tmp_path):
    kept = [line((0, 0), (1, 1)),
            line((10, 80), (10, 89.99998)),  # the last float latitude a step can reach
            {"type": "MultiLineString", "coordinates": [[[20, -70], [25, -89.9999]]]},
            line((2, 2), (3, 3))]
    refused = {1: (line((0, 80), (0, 89.99999)), 0, 1),
               3: ({"type": "MultiLineString",
                    "coordinates": [[[5, 5], [6, 6]], [[5, -80], [40, -89.99999]]]}, 1, 1),
               5: (line((30, 89.99999), (30, 88), (31, 88)), 0, 1)}
    geometries = list(kept)
    for fid in sorted(refused):
        geometries.insert(fid, refused[fid][0])
    write_geojson(tmp_path / "near.geojson", geometries)
    write_geojson(tmp_path / "kept.geojson", kept)

    r = run([OGR2OGR, "-skipfailures", "-f", "KXB", tmp_path / "near.kxb",
             tmp_path / "near.geojson"])
    assert r.returncode == 0, r.stderr
    for fid, (_, part, point) in refused.items():
        assert "feature %d, part %d, point %d" % (fid, part, point) in r.stderr, r.stderr
    assert r.stderr.count("cannot be bridged so near the pole") == len(refused), r.stderr
    assert "CLAMP_LATITUDE" in r.stderr
    assert "write error" not in r.stderr and "failed earlier" not in r.stderr
    check(tmp_path / "near.kxb")
    # Exactly the other features, as a source without the refused ones gives them.
    r = run([OGR2OGR, "-f", "KXB", tmp_path / "kept.kxb", tmp_path / "kept.geojson"])
    assert r.returncode == 0, r.stderr
    assert (tmp_path / "near.kxb").read_bytes() == (tmp_path / "kept.kxb").read_bytes()

    r = run([OGR2OGR, "-f", "KXB", tmp_path / "strict.kxb", tmp_path / "near.geojson"])
    assert r.returncode != 0
    assert "feature 1, part 0, point 1" in r.stderr and "write error" not in r.stderr


def test_the_largest_clamp_writes_polygons_that_reach_the_poles(tmp_path):
    world = [[-180, -90], [180, -90], [180, 90], [-180, 90], [-180, -90]]
    cap = [[-170, 60], [170, 89.999], [100, 90], [-170, 60]]
    south = [[-10, -90], [10, -84], [30, -90], [-10, -90]]
    write_geojson(tmp_path / "polar.geojson",
                  [{"type": "Polygon", "coordinates": [ring]} for ring in (world, cap, south)])
    r = run([OGR2OGR, "-f", "KXB", "-dsco", "CLAMP_LATITUDE=" + LARGEST_CLAMP,
             tmp_path / "clamped.kxb", tmp_path / "polar.geojson"])
    assert r.returncode == 0, r.stderr
    assert "ERROR" not in r.stderr, r.stderr
    check(tmp_path / "clamped.kxb")
    lats = latitudes(tmp_path / "clamped.kxb")
    # Every ring is there, clamped to the limit at both poles.
    assert max(lats) == pytest.approx(89.99998, abs=5e-6)
    assert min(lats) == pytest.approx(-89.99998, abs=5e-6)


def test_a_clamp_beyond_the_largest_is_refused(tmp_path):
    write_geojson(tmp_path / "a.geojson", [line((0, 0), (1, 1))])
    for value in ("89.99999", "89.999999", "90", "0"):
        out = tmp_path / ("clamp-%s.kxb" % value)
        r = run([OGR2OGR, "-f", "KXB", "-dsco", "CLAMP_LATITUDE=" + value, out,
                 tmp_path / "a.geojson"])
        assert r.returncode != 0, value
        assert "at most " + LARGEST_CLAMP in r.stderr, r.stderr
        assert not out.exists(), value
