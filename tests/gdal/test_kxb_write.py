#!/usr/bin/env pytest
# -*- coding: utf-8 -*-
"""The KXB driver's write side through the real ogr2ogr and osgeo.ogr:
`ogr2ogr -f KXB` makes kxatokxb's bytes, round trips through GPKG and
GeoJSON, and converts what kxatokxb must refuse.

Run with Debian's interpreter: /usr/bin/python3 -m pytest tests/gdal.
KX_BUILD_DIR names the build folder (default: build); GDAL_DRIVER_PATH,
unless set, is its folder of the plugin.
"""
import json
import os
import shutil
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(os.environ.get("KX_BUILD_DIR", os.path.join(ROOT, "build")))
os.environ.setdefault("GDAL_DRIVER_PATH", os.path.join(BUILD, "gdalplugins"))

from osgeo import gdal, ogr, osr  # noqa: E402  (after GDAL_DRIVER_PATH)

gdal.UseExceptions()
KXATOKXB = os.path.join(BUILD, "src", "kxatokxb", "kxatokxb")
KXBDUMP = os.path.join(BUILD, "src", "kxbdump", "kxbdump")
DATA = os.path.join(ROOT, "data")

pytestmark = pytest.mark.skipif(gdal.GetDriverByName("KXB") is None,
                                reason="the KXB plugin is not built")


###############################################################################
# Helpers


def run(args, cwd=None):
    return subprocess.run([str(a) for a in args], cwd=cwd, capture_output=True, text=True)


def ogr2ogr(*args):
    return run(["ogr2ogr"] + list(args))


def polylines_of_kxa(path):
    """[[(lon, lat), ...], ...] as the kxa file's text gives them."""
    lines, cur = [], []
    with open(path) as f:
        for text in f:
            if not text.strip():
                if cur:
                    lines.append(cur)
                cur = []
                continue
            lat, lon = text.split()
            cur.append((float(lon), float(lat)))
    if cur:
        lines.append(cur)
    return lines


def write_kxa(path, polylines):
    with open(path, "w") as f:
        f.write("\n\n".join("\n".join("%r %r" % (lat, lon) for lon, lat in line)
                            for line in polylines) + "\n")


def write_geojson(path, geometries, properties=None):
    features = [{"type": "Feature", "properties": (properties or [{}] * len(geometries))[i],
                 "geometry": g} for i, g in enumerate(geometries)]
    with open(path, "w") as f:
        json.dump({"type": "FeatureCollection", "features": features}, f)


def line(points):
    return {"type": "LineString", "coordinates": [list(p) for p in points]}


def kxatokxb(tmp_path, polylines, *modifiers):
    """kxatokxb's bytes for the polylines."""
    d = tmp_path / "kxatokxb"
    d.mkdir(exist_ok=True)
    write_kxa(d / "map.kxa", polylines)
    if (d / "map.kxb").exists():
        (d / "map.kxb").unlink()
    r = run([KXATOKXB] + list(modifiers) + ["--", "map"], cwd=d)
    assert r.returncode == 0, r.stdout
    return (d / "map.kxb").read_bytes()


def check(path):
    r = run([KXBDUMP, "--check", path])
    assert r.returncode == 0, r.stdout + r.stderr
    return r.stdout


def points_of(path):
    r = run([KXBDUMP, "--points", path])
    assert r.returncode == 0, r.stderr
    return [tuple(map(float, t.split())) for t in r.stdout.splitlines() if t.strip()]


def readable(path):
    """The read side of the driver is there (it may be built apart)."""
    try:
        return ogr.Open(str(path)) is not None
    except RuntimeError:
        return False


###############################################################################
# The same bytes as kxatokxb


def test_sample_from_geojson_is_kxatokxbs_file(tmp_path):
    polylines = polylines_of_kxa(os.path.join(DATA, "ne_110m_land.kxa"))
    write_geojson(tmp_path / "land.geojson", [line(p) for p in polylines])
    r = ogr2ogr("-f", "KXB", "-dsco", "MAP_ID=4242", "-dsco", "MIN_ZOOM=3", "-dsco",
                "MAX_ZOOM=12", "-lco", "LAYER=7", tmp_path / "land.kxb", tmp_path / "land.geojson")
    assert r.returncode == 0, r.stderr
    assert r.stdout == ""  # the driver says nothing on the console
    reference = kxatokxb(tmp_path, polylines, "/id=4242", "/minzoom=3", "/maxzoom=12",
                         "/layer=7")
    assert (tmp_path / "land.kxb").read_bytes() == reference

    # The same through GDAL's virtual files.
    gdal.VectorTranslate("/vsimem/land.kxb", str(tmp_path / "land.geojson"), format="KXB",
                         datasetCreationOptions=["MAP_ID=4242", "MIN_ZOOM=3", "MAX_ZOOM=12"],
                         layerCreationOptions=["LAYER=7"])
    f = gdal.VSIFOpenL("/vsimem/land.kxb", "rb")
    data = gdal.VSIFReadL(1, len(reference) + 1, f)
    gdal.VSIFCloseL(f)
    gdal.Unlink("/vsimem/land.kxb")
    assert data == reference


def test_rings_and_multi_geometries_are_polylines_in_order(tmp_path):
    outer = [(0, 0), (5, 0), (5, 5), (0, 5), (0, 0)]
    hole = [(2, 2), (3, 2), (3, 3), (2, 2)]
    far = [(175, -20), (179.5, -21), (-179.5, -22), (-175, -20), (-175, -19), (179, -19),
           (175, -19), (175, -20)]
    a, b = [(20, 20), (21, 21), (30, 22)], [(-40, 5), (-41, 6)]
    geometries = [
        {"type": "Polygon", "coordinates": [outer, hole]},
        {"type": "MultiPolygon", "coordinates": [[far], [outer, hole]]},
        {"type": "MultiLineString", "coordinates": [a, b]},
        {"type": "GeometryCollection", "geometries": [line(b), {"type": "Polygon",
                                                               "coordinates": [outer]}]},
        line([(x, y, 100.0) for x, y in a]),  # Z dropped
    ]
    write_geojson(tmp_path / "shapes.geojson", geometries)
    r = ogr2ogr("-f", "KXB", tmp_path / "shapes.kxb", tmp_path / "shapes.geojson")
    assert r.returncode == 0, r.stderr
    expected = [outer, hole, far, outer, hole, a, b, b, outer, a]
    assert (tmp_path / "shapes.kxb").read_bytes() == kxatokxb(tmp_path, expected)


def test_points_are_refused_and_skipped_with_skipfailures(tmp_path):
    a = [(1, 1), (2, 2)]
    write_geojson(tmp_path / "mixed.geojson",
                  [{"type": "Point", "coordinates": [5, 5]}, line(a),
                   {"type": "MultiPoint", "coordinates": [[1, 2], [3, 4]]}])
    r = ogr2ogr("-f", "KXB", tmp_path / "strict.kxb", tmp_path / "mixed.geojson")
    assert r.returncode != 0
    assert "Point geometry not supported" in r.stderr
    r = ogr2ogr("-skipfailures", "-f", "KXB", tmp_path / "skip.kxb", tmp_path / "mixed.geojson")
    assert r.returncode == 0, r.stderr
    assert (tmp_path / "skip.kxb").read_bytes() == kxatokxb(tmp_path, [a])


def test_projected_shapefile_converts_as_its_longitudes_and_latitudes(tmp_path):
    # Lines in UTM zone 32's own area, through a Shapefile made with -t_srs.
    polylines = [[(6 + 0.37 * i, 40 + 0.21 * i + 0.05 * j) for i in range(30)] for j in range(4)]
    polylines.append([(9.0, 44.0), (9.0, 44.5), (11.5, 44.5)])
    write_geojson(tmp_path / "lonlat.geojson", [line(p) for p in polylines])
    r = ogr2ogr("-t_srs", "EPSG:32632", tmp_path / "utm.shp", tmp_path / "lonlat.geojson")
    assert r.returncode == 0, r.stderr
    r = ogr2ogr("-f", "KXB", tmp_path / "utm.kxb", tmp_path / "utm.shp")
    assert r.returncode == 0, r.stderr
    check(tmp_path / "utm.kxb")
    r = ogr2ogr("-f", "KXB", tmp_path / "direct.kxb", tmp_path / "lonlat.geojson")
    assert r.returncode == 0, r.stderr
    # The projection there and back moves points by far less than a point unit.
    ours, direct = points_of(tmp_path / "utm.kxb"), points_of(tmp_path / "direct.kxb")
    assert len(ours) == len(direct)
    assert max(max(abs(p[0] - q[0]), abs(p[1] - q[1])) for p, q in zip(ours, direct)) < 1e-3


###############################################################################
# Round trips: kxb -> GPKG or GeoJSON -> kxb gives the same bytes


@pytest.mark.parametrize("fmt,ext", [("GPKG", "gpkg"), ("GeoJSON", "geojson")])
def test_round_trip_gives_the_same_bytes(tmp_path, fmt, ext):
    sample = tmp_path / "sample.kxb"
    shutil.copy(os.path.join(DATA, "ne_110m_land.kxa"), tmp_path / "sample.kxa")
    assert run([KXATOKXB, "/id=9", "/maxzoom=5", "/layer=3", "sample"], cwd=tmp_path).returncode == 0
    if not readable(sample):
        pytest.skip("the KXB read side is not in this build")
    copy = tmp_path / ("copy." + ext)
    # The exact form of the one-point segment, which writes back as one point.
    r = ogr2ogr("-f", fmt, copy, sample, "-oo", "ONE_POINT_SEGMENTS=EXACT")
    assert r.returncode == 0, r.stderr
    back = tmp_path / "back.kxb"
    r = ogr2ogr("-f", "KXB", "-dsco", "MAP_ID=9", "-dsco", "MAX_ZOOM=5", "-lco",
                "LAYER_FIELD=layer", back, copy)
    assert r.returncode == 0, r.stderr
    # The read side's fields (an Integer64 among them) come back without a conversion warning.
    assert "Warning" not in r.stderr, r.stderr
    assert back.read_bytes() == sample.read_bytes()


def test_round_trip_of_several_sections_and_layer_bytes(tmp_path):
    # Two source layers with their own layer bytes: two sections.
    src = tmp_path / "two.gpkg"
    ds = ogr.GetDriverByName("GPKG").CreateDataSource(str(src))
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(4326)
    for n, name in enumerate(("rivers", "roads")):
        lyr = ds.CreateLayer(name, srs, ogr.wkbLineString)
        lyr.CreateField(ogr.FieldDefn("layer", ogr.OFTInteger))
        for k in range(5):
            f = ogr.Feature(lyr.GetLayerDefn())
            f.SetField("layer", 10 * n + k)
            f.SetGeometry(ogr.CreateGeometryFromWkt(
                "LINESTRING (%d %d, %d %d, %d 75)" % (k * 30 - 170, k, k * 30 - 150, n * 10, k)))
            lyr.CreateFeature(f)
    ds = None
    first = tmp_path / "first.kxb"
    r = ogr2ogr("-f", "KXB", "-lco", "LAYER_FIELD=layer", first, src)
    assert r.returncode == 0, r.stderr
    assert "2 sections" in check(first)
    if not readable(first):
        pytest.skip("the KXB read side is not in this build")
    r = ogr2ogr("-f", "GPKG", tmp_path / "copy.gpkg", first)
    assert r.returncode == 0, r.stderr
    r = ogr2ogr("-f", "KXB", "-lco", "LAYER_FIELD=layer", tmp_path / "back.kxb",
                tmp_path / "copy.gpkg")
    assert r.returncode == 0, r.stderr
    assert (tmp_path / "back.kxb").read_bytes() == first.read_bytes()


###############################################################################
# What kxatokxb must refuse


def test_raw_sample_converts_and_draws_as_the_cut_one(tmp_path):
    raw = polylines_of_kxa(os.path.join(DATA, "ne_110m_land_raw.kxa"))
    write_geojson(tmp_path / "raw.geojson", [line(p) for p in raw])
    r = ogr2ogr("-f", "KXB", tmp_path / "raw.kxb", tmp_path / "raw.geojson")
    assert r.returncode == 0, r.stderr
    check(tmp_path / "raw.kxb")
    # Split off, the long step is an error naming the feature, as in kxatokxb.
    r = ogr2ogr("-f", "KXB", "-dsco", "SPLIT_LONG_STEPS=NO", tmp_path / "strict.kxb",
                tmp_path / "raw.geojson")
    assert r.returncode != 0
    assert "longitude spread too great" in r.stderr and "feature" in r.stderr

    cut = tmp_path / "cut"
    cut.mkdir()
    shutil.copy(os.path.join(DATA, "ne_110m_land.kxa"), cut / "land.kxa")
    assert run([KXATOKXB, "land"], cwd=cut).returncode == 0
    ours, theirs = points_of(tmp_path / "raw.kxb"), points_of(cut / "land.kxb")
    # Every point the cut map draws is drawn; the only others lie on the
    # long step, the 1:110m Siberian coast from 140.468°E to 149.5005°E.
    assert set(theirs) <= set(ours)
    extra = set(ours) - set(theirs)
    assert extra
    for lat, lon in extra:
        assert 72.19 <= lat <= 72.86 and 140.46 <= lon <= 149.51, (lat, lon)


def test_poles_are_refused_unless_clamped(tmp_path):
    ring = [(-10, -90), (-5, -90), (0, -90), (0, -84), (-5, -84), (-10, -84), (-10, -90)]
    write_geojson(tmp_path / "polar.geojson", [line([(0, 0), (1, 1)]),
                                              {"type": "Polygon", "coordinates": [ring]}])
    r = ogr2ogr("-f", "KXB", tmp_path / "refused.kxb", tmp_path / "polar.geojson")
    assert r.returncode != 0
    assert "feature 1, part 0, point 0" in r.stderr and "pole" in r.stderr
    r = ogr2ogr("-skipfailures", "-f", "KXB", tmp_path / "skipped.kxb",
                tmp_path / "polar.geojson")
    assert r.returncode == 0
    assert (tmp_path / "skipped.kxb").read_bytes() == kxatokxb(tmp_path, [[(0, 0), (1, 1)]])

    r = ogr2ogr("-f", "KXB", "-dsco", "CLAMP_LATITUDE=85.0511", tmp_path / "clamped.kxb",
                tmp_path / "polar.geojson")
    assert r.returncode == 0, r.stderr
    clamped = [[(lon, max(lat, -85.0511)) for lon, lat in ring]]
    assert (tmp_path / "clamped.kxb").read_bytes() == kxatokxb(tmp_path,
                                                               [[(0, 0), (1, 1)]] + clamped)


def test_bad_creation_options_are_refused(tmp_path):
    write_geojson(tmp_path / "a.geojson", [line([(0, 0), (1, 1)])])
    for option in ("-dsco MAP_ID=70000", "-dsco MIN_ZOOM=-1", "-dsco CLAMP_LATITUDE=90",
                   "-lco LAYER=256"):
        r = ogr2ogr("-f", "KXB", *option.split(), tmp_path / "bad.kxb", tmp_path / "a.geojson")
        assert r.returncode != 0, option
        assert "KXB:" in r.stderr, option


###############################################################################
# Existing output, full disk


def test_existing_output_is_kept_unless_overwrite(tmp_path):
    write_geojson(tmp_path / "a.geojson", [line([(0, 0), (1, 1)])])
    write_geojson(tmp_path / "b.geojson", [line([(5, 5), (6, 7)])])
    out = tmp_path / "out.kxb"
    assert ogr2ogr("-f", "KXB", "-dsco", "MAP_ID=31", out, tmp_path / "a.geojson").returncode == 0
    before = out.read_bytes()
    for extra in ([], ["-append"], ["-update"]):
        r = ogr2ogr("-f", "KXB", *extra, out, tmp_path / "b.geojson")
        assert r.returncode != 0, extra
        assert out.read_bytes() == before, extra
    if not readable(out):
        pytest.skip("-overwrite opens the file through the read side")
    r = ogr2ogr("-overwrite", "-f", "KXB", out, tmp_path / "b.geojson")
    assert r.returncode == 0, r.stderr
    # Replaced whole, keeping the map id.
    assert out.read_bytes() == kxatokxb(tmp_path, [[(5, 5), (6, 7)]], "/id=31")
    assert not (tmp_path / "out.kxb.part").exists()


@pytest.fixture
def small_disk(tmp_path):
    if os.geteuid() != 0 or shutil.which("mount") is None:
        pytest.skip("a small tmpfs needs root")
    mnt = tmp_path / "disk"
    mnt.mkdir()
    if run(["mount", "-t", "tmpfs", "-o", "size=1200k", "tmpfs", mnt]).returncode != 0:
        pytest.skip("cannot mount a tmpfs here")
    yield mnt
    run(["umount", mnt])


def test_full_disk_fails_and_leaves_the_file_as_kxatokxb_does(tmp_path, small_disk):
    # A map larger than the output buffer, so that the disk fills part way.
    polylines = polylines_of_kxa(os.path.join(DATA, "ne_110m_land.kxa")) * 50
    write_kxa(tmp_path / "big.kxa", polylines)
    write_geojson(tmp_path / "big.geojson", [line(p) for p in polylines])
    os.symlink(tmp_path / "big.kxa", small_disk / "big.kxa")
    r = run([KXATOKXB, "big"], cwd=small_disk)
    assert r.returncode == 1 and "Write error" in r.stdout
    theirs = (small_disk / "big.kxb").read_bytes()
    assert len(theirs) > 0
    (small_disk / "big.kxb").unlink()

    r = ogr2ogr("-f", "KXB", small_disk / "big.kxb", tmp_path / "big.geojson")
    assert r.returncode != 0
    assert "write error" in r.stderr.lower()
    assert (small_disk / "big.kxb").read_bytes() == theirs
    r = run([KXBDUMP, "--check", small_disk / "big.kxb"])
    assert r.returncode == 1 and "unfinished" in r.stdout, r.stdout


###############################################################################
# Beyond the ordinary: whole features or none, honest results, no torn maps


def stopped(path):
    """kxbdump --check's verdict on a map a translation left: partial."""
    r = run([KXBDUMP, "--check", path])
    return r.returncode == 1 and "partial" in r.stdout


def test_surfaces_are_their_patches_rings(tmp_path):
    (tmp_path / "tin.csv").write_text(
        'WKT,id\n'
        '"TIN Z (((0 0 0,0 1 0,1 1 0,0 0 0)))",1\n'
        '"POLYHEDRALSURFACE (((0 0,0 1,1 1,0 0)),((2 2,2 3,3 3,2 2)))",2\n'
        '"GEOMETRYCOLLECTION (TIN (((5 5,5 6,6 6,5 5))),LINESTRING (7 7,8 8))",3\n')
    r = ogr2ogr("-f", "KXB", tmp_path / "tin.kxb", tmp_path / "tin.csv")
    assert r.returncode == 0, r.stderr
    assert "1 section, 5 segments, 18 points" in check(tmp_path / "tin.kxb")


@pytest.mark.parametrize("source, args, message", [
    # A point first: nothing written, so no file at all.
    ([{"type": "Point", "coordinates": [0, 0]}, line([(2, 2), (3, 3)])], [],
     "Point geometry not supported"),
    # A layer refused at creation.
    ([line([(0, 0), (1, 1)])], ["-a_srs", 'LOCAL_CS["arbitrary",UNIT["metre",1]]'],
     "no transformation"),
    # LAYER_FIELD on a text field: the message names the type.
    ([line([(0, 0), (1, 1)])], ["-lco", "LAYER_FIELD=cls"],
     "LAYER_FIELD cls is a String field; it must be an Integer or Integer64 field"),
])
def test_a_failed_translation_leaves_no_file_and_a_retry_works(tmp_path, source, args, message):
    write_geojson(tmp_path / "s.geojson", source, [{"cls": "3"}] * len(source))
    out = tmp_path / "out.kxb"
    r = ogr2ogr("-f", "KXB", *args, out, tmp_path / "s.geojson")
    assert r.returncode != 0
    assert message in r.stderr
    assert not out.exists()
    if not args:
        r = ogr2ogr("-skipfailures", "-f", "KXB", out, tmp_path / "s.geojson")
        assert r.returncode == 0, r.stderr
        assert "1 segment" in check(out)


def test_a_stopped_translation_leaves_a_partial_map_and_skipfailures_a_whole_one(tmp_path):
    geometries = [line([(0, 0), (1, 1)]), {"type": "Point", "coordinates": [0, 0]},
                  line([(2, 2), (3, 3)])]
    write_geojson(tmp_path / "s.geojson", geometries)
    r = ogr2ogr("-f", "KXB", tmp_path / "stop.kxb", tmp_path / "s.geojson")
    assert r.returncode != 0
    assert stopped(tmp_path / "stop.kxb")
    # The same when the stop comes in a later layer whose first feature has
    # no geometry (the earlier layer's section is closed by then).
    ds = ogr.GetDriverByName("GPKG").CreateDataSource(str(tmp_path / "two.gpkg"))
    for name, wkts in (("a", ["LINESTRING (0 0,1 1)"]), ("b", [None, "POINT (0 0)"])):
        layer = ds.CreateLayer(name, geom_type=ogr.wkbUnknown)
        for wkt in wkts:
            f = ogr.Feature(layer.GetLayerDefn())
            if wkt:
                f.SetGeometry(ogr.CreateGeometryFromWkt(wkt))
            layer.CreateFeature(f)
    ds = None
    r = ogr2ogr("-f", "KXB", tmp_path / "stop2.kxb", tmp_path / "two.gpkg")
    assert r.returncode != 0
    assert stopped(tmp_path / "stop2.kxb")
    r = ogr2ogr("-skipfailures", "-f", "KXB", tmp_path / "skip.kxb", tmp_path / "s.geojson")
    assert r.returncode == 0
    assert (tmp_path / "skip.kxb").read_bytes() == kxatokxb(
        tmp_path, [[(0, 0), (1, 1)], [(2, 2), (3, 3)]])
    # A source without features: the empty map, which opens (no layers) and
    # which -overwrite replaces.
    write_geojson(tmp_path / "none.geojson", [])
    assert ogr2ogr("-f", "KXB", tmp_path / "empty.kxb", tmp_path / "none.geojson").returncode == 0
    assert (tmp_path / "empty.kxb").read_bytes() == b""
    ds = gdal.OpenEx(str(tmp_path / "empty.kxb"), gdal.OF_VECTOR)
    assert ds.GetDriver().ShortName == "KXB" and ds.GetLayerCount() == 0
    ds = None
    r = ogr2ogr("-overwrite", "-skipfailures", tmp_path / "empty.kxb", tmp_path / "s.geojson")
    assert r.returncode == 0, r.stderr
    assert (tmp_path / "empty.kxb").read_bytes() == (tmp_path / "skip.kxb").read_bytes()


def test_geocentric_heights_reach_the_transformation(tmp_path):
    write_geojson(tmp_path / "g.geojson", [line([(4000000, 500000, 4900000),
                                                (4000000, 510000, 4900000)])])
    r = ogr2ogr("-f", "KXB", "-a_srs", "EPSG:4978", tmp_path / "g.kxb", tmp_path / "g.geojson")
    assert r.returncode == 0, r.stderr
    (lat0, lon0), (lat1, lon1) = points_of(tmp_path / "g.kxb")[:2]
    assert abs(lon0 - 7.125) < 1e-3 and abs(lat0 - 50.746) < 1e-3
    assert abs(lon1 - 7.266) < 1e-3 and abs(lat1 - 50.737) < 1e-3


def test_coordinates_no_crs_can_mean_are_refused_before_transforming(tmp_path):
    huge = [line([(1e20, 0), (1, 1)]), line([(1e12, 0), (1, 1)]),
            line([(100000, 0), (200000, 1)])]
    write_geojson(tmp_path / "h.geojson", huge)
    r = subprocess.run(["ogr2ogr", "-skipfailures", "-f", "KXB", "-a_srs", "EPSG:3857",
                        str(tmp_path / "h.kxb"), str(tmp_path / "h.geojson")],
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 0
    assert r.stderr.count("not finite or lies beyond any place its CRS can mean") == 2
    assert "1 segment, 2 points" in check(tmp_path / "h.kxb")
    # -inf through the API, refused with a failure code.
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(3857)
    ds = gdal.GetDriverByName("KXB").Create(str(tmp_path / "inf.kxb"), 0, 0, 0, gdal.GDT_Unknown)
    layer = ds.CreateLayer("l", srs)
    f = ogr.Feature(layer.GetLayerDefn())
    g = ogr.Geometry(ogr.wkbLineString)
    g.AddPoint_2D(float("-inf"), 0)
    g.AddPoint_2D(1, 1)
    f.SetGeometry(g)
    try:
        err = layer.CreateFeature(f)
    except RuntimeError:
        err = -1
    assert err != 0 and "not finite" in gdal.GetLastErrorMsg()
    ds = None


def test_options_and_metadata_are_taken_as_said(tmp_path):
    write_geojson(tmp_path / "a.geojson", [line([(0, 0), (1, 1)])])
    r = ogr2ogr("-f", "KXB", "-dsco", "SPLIT_LONG_STEPS=maybe", tmp_path / "m.kxb",
                tmp_path / "a.geojson")
    assert r.returncode != 0 and "SPLIT_LONG_STEPS=maybe is not YES or NO" in r.stderr
    assert not (tmp_path / "m.kxb").exists()
    # A kxb copy keeps its header words; -dsco still wins.
    assert ogr2ogr("-f", "KXB", "-dsco", "MAP_ID=7", "-dsco", "MAX_ZOOM=12",
                   tmp_path / "roads.kxb", tmp_path / "a.geojson").returncode == 0
    assert ogr2ogr("-f", "KXB", tmp_path / "copy.kxb", tmp_path / "roads.kxb").returncode == 0
    assert (tmp_path / "copy.kxb").read_bytes() == (tmp_path / "roads.kxb").read_bytes()
    assert ogr2ogr("-f", "KXB", "-dsco", "MAP_ID=8", tmp_path / "eight.kxb",
                   tmp_path / "roads.kxb").returncode == 0
    md = gdal.OpenEx(str(tmp_path / "eight.kxb")).GetMetadata()
    assert (md["MAP_ID"], md["MIN_ZOOM"], md["MAX_ZOOM"]) == ("8", "0", "12")
    # A zip cannot take a file written with seeks: refused, nothing left.
    r = ogr2ogr("-f", "KXB", "/vsizip/%s/a.kxb" % (tmp_path / "out.zip"), tmp_path / "a.geojson")
    assert r.returncode != 0 and "does not allow" in r.stderr
    assert not (tmp_path / "out.zip").exists()


def test_create_feature_says_what_reached_the_file(tmp_path, small_disk):
    """Through the API: every feature that returns success is in the map,
    every failure is not, through a refusal and a full disk."""
    polylines = polylines_of_kxa(os.path.join(DATA, "ne_110m_land.kxa")) * 150
    ds = gdal.GetDriverByName("KXB").Create(str(small_disk / "api.kxb"), 0, 0, 0,
                                            gdal.GDT_Unknown)
    layer = ds.CreateLayer("l")
    gdal.PushErrorHandler("CPLQuietErrorHandler")
    results = []
    try:
        for i, p in enumerate(polylines):
            f = ogr.Feature(layer.GetLayerDefn())
            geometry = ogr.Geometry(ogr.wkbPoint if i == 3 else ogr.wkbLineString)
            for lon, lat in p[:1] if i == 3 else p:
                geometry.AddPoint_2D(lon, lat)
            f.SetGeometry(geometry)
            try:
                results.append(layer.CreateFeature(f) and -1)
            except RuntimeError:
                results.append(-1)
        try:
            ds = None  # closing reports the failure again
        except RuntimeError:
            pass
    finally:
        gdal.PopErrorHandler()
    assert results[3] != 0  # the point, refused
    first_failure = results.index(-1, 4)
    assert all(r == 0 for i, r in enumerate(results[:first_failure]) if i != 3)
    assert all(r != 0 for r in results[first_failure:])
    # The file ends in the unfinished segment; each finished one is a
    # feature that was reported written.
    r = run([KXBDUMP, "--check", small_disk / "api.kxb"])
    assert r.returncode == 1 and "unfinished" in r.stdout, r.stdout
