"""The KXB plugin as GDAL's own programs and Python bindings load it.

Run by CTest with Debian's /usr/bin/python3 -m pytest and, in the
environment, GDAL_DRIVER_PATH (the build tree's plugin folder) and the paths
of kxatokxb, kxbdump, ogrinfo, ogr2ogr and the bundled sample's kxa file.
"""
import gzip
import json
import os
import shutil
import subprocess
import zipfile

import pytest
from osgeo import gdal, ogr

ogr.UseExceptions()
gdal.UseExceptions()

KXATOKXB = os.environ["KXATOKXB"]
KXBDUMP = os.environ["KXBDUMP"]
OGRINFO = os.environ["OGRINFO"]
OGR2OGR = os.environ["OGR2OGR"]
SAMPLE_KXA = os.environ["KX_SAMPLE_KXA"]
SEGMENTS = 358  # in the bundled sample


def run(*args, cwd=None, check=True):
    return subprocess.run(args, cwd=cwd, check=check, capture_output=True, text=True)


def convert(directory, kxa_text=None, modifiers=()):
    """kxatokxb on the sample (or on kxa_text) in directory: the kxb path."""
    kxa = directory / "map.kxa"
    if kxa_text is None:
        shutil.copy(SAMPLE_KXA, kxa)
    else:
        kxa.write_text(kxa_text)
    run(KXATOKXB, "map", *modifiers, cwd=directory, check=kxa_text is None)
    return directory / "map.kxb"


@pytest.fixture(scope="module")
def sample(tmp_path_factory):
    return convert(tmp_path_factory.mktemp("sample"), modifiers=("/id=7", "/maxzoom=12"))


def kxa_polylines(kxb):
    """kxbdump --kxa's numbers: per segment, (longitude, latitude) pairs."""
    lines = [[]]
    for row in run(KXBDUMP, "--kxa", str(kxb)).stdout.splitlines():
        if not row:
            lines.append([])
            continue
        lat, lon = row.split()
        lines[-1].append((float(lon), float(lat)))
    return lines


def coordinates(geometry):
    return [geometry.GetPoint_2D(i) for i in range(geometry.GetPointCount())]


def test_plugin_is_listed_with_its_capabilities():
    formats = run(OGRINFO, "--formats").stdout
    assert "KXB -vector- (rw+v): kxb binary map file" in formats
    driver = gdal.GetDriverByName("KXB")
    assert driver.GetMetadataItem(gdal.DMD_EXTENSION) == "kxb"
    assert driver.GetMetadataItem(gdal.DCAP_VIRTUALIO) == "YES"


def test_ogrinfo_shows_the_sample(sample):
    summary = run(OGRINFO, "-al", "-so", str(sample))
    assert "Layer name: map" in summary.stdout
    assert f"Feature Count: {SEGMENTS}" in summary.stdout
    assert "MAP_ID=7" in summary.stdout and "MAX_ZOOM=12" in summary.stdout
    assert 'ID["EPSG",4326]' in summary.stdout
    every = run(OGRINFO, "-al", "-q", str(sample))
    assert every.stdout.count("OGRFeature(map):") == SEGMENTS
    assert "ERROR" not in every.stderr and "Warning" not in every.stderr


@pytest.mark.parametrize("mode", ["REPEAT", "EXACT"])
def test_ogr2ogr_geojson_holds_the_points_kxbdump_exports(sample, tmp_path, mode):
    out = tmp_path / "map.geojson"
    run(OGR2OGR, "-f", "GeoJSON", str(out), str(sample), "-oo", f"ONE_POINT_SEGMENTS={mode}")
    features = json.loads(out.read_text())["features"]
    expected = kxa_polylines(sample)
    assert len(features) == len(expected) == SEGMENTS
    assert sum(len(points) == 1 for points in expected) == 1
    for feature, points in zip(features, expected):
        assert feature["geometry"]["type"] == "LineString"
        assert feature["properties"]["points"] == len(points)
        if len(points) == 1 and mode == "REPEAT":
            points = points * 2  # the point twice: a line GEOS accepts
        assert [tuple(p) for p in feature["geometry"]["coordinates"]] == points
        assert feature["properties"]["layer"] == 0


def test_ogr2ogr_gpkg_keeps_features_fields_and_crs(sample, tmp_path):
    out = tmp_path / "map.gpkg"
    run(OGR2OGR, "-f", "GPKG", str(out), str(sample))
    source = ogr.Open(str(sample))  # a layer lives only as long as its dataset
    original = source.GetLayer(0)
    ds = ogr.Open(str(out))
    layer = ds.GetLayerByName("map")
    assert layer.GetFeatureCount() == SEGMENTS
    assert layer.GetSpatialRef().GetAuthorityCode(None) == "4326"
    defn = layer.GetLayerDefn()
    assert defn.GetFieldDefn(defn.GetFieldIndex("layer")).GetType() == ogr.OFTInteger
    for copied, read in zip(layer, original):
        assert coordinates(copied.GetGeometryRef()) == coordinates(read.GetGeometryRef())
        assert copied.GetField("offset") == read.GetField("offset")


def test_python_reads_with_filters(sample):
    ds = ogr.Open(str(sample))
    assert ds.GetMetadataItem("MAP_ID") == "7"
    layer = ds.GetLayer(0)
    min_x, max_x, min_y, max_y = layer.GetExtent()
    assert -180.001 < min_x <= -180 and 180 <= max_x < 180.001
    assert layer.GetFeature(2).GetFID() == 2
    layer.SetSpatialFilterRect(-10, 35, 30, 60)  # Europe
    europe = [f.GetFID() for f in layer]
    assert 0 < len(europe) < SEGMENTS
    layer.SetSpatialFilter(None)
    layer.SetAttributeFilter("points > 1")
    assert layer.GetFeatureCount() == SEGMENTS - 1  # the sample has one one-point segment


def test_segment_longer_than_the_read_buffer(tmp_path):
    # 20,000 points in one segment: past the 16,384 that the driver builds in
    # its buffer, so these are set on the line one by one.
    text = "".join(f"{45 + (i % 500) * 1e-4:.4f} {7 + (i // 500) * 1e-3:.4f}\n"
                   for i in range(20000))
    kxb = convert(tmp_path, text)
    expected = kxa_polylines(kxb)
    assert [len(points) for points in expected] == [20000]
    ds = ogr.Open(str(kxb))
    assert coordinates(ds.GetLayer(0).GetFeature(1).GetGeometryRef()) == expected[0]


@pytest.mark.parametrize("kind", ["vsimem", "vsigzip", "vsizip"])
def test_virtual_files(sample, tmp_path, kind):
    data = sample.read_bytes()
    if kind == "vsimem":
        path = "/vsimem/map.kxb"
        gdal.FileFromMemBuffer(path, data)
    elif kind == "vsigzip":
        (tmp_path / "map.kxb.gz").write_bytes(gzip.compress(data))
        path = f"/vsigzip/{tmp_path}/map.kxb.gz"
    else:
        with zipfile.ZipFile(tmp_path / "maps.zip", "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("maps/map.kxb", data)
        path = f"/vsizip/{tmp_path}/maps.zip/maps/map.kxb"
    try:
        ds, plain = ogr.Open(path), ogr.Open(str(sample))
        layer = ds.GetLayer(0)
        assert layer.GetFeatureCount() == SEGMENTS
        assert coordinates(layer.GetFeature(1).GetGeometryRef()) == coordinates(
            plain.GetLayer(0).GetFeature(1).GetGeometryRef())
    finally:
        if kind == "vsimem":
            gdal.Unlink(path)


def test_partial_file_warns_and_broken_file_is_refused(tmp_path):
    # Stopped by an out-of-range point: its second segment is unfinished.
    partial = convert(tmp_path, "10 20\n10.5 20.5\n\n11 21\n11 21.5\n95 0\n")
    result = run(OGRINFO, "-al", "-q", str(partial))
    assert "unfinished segment at offset 72" in result.stderr
    assert result.stdout.count("OGRFeature(map):") == 1

    broken = tmp_path / "broken.kxb"
    data = bytearray(partial.read_bytes()[:72])
    data[58] = 0  # the first segment's marker word
    broken.write_bytes(bytes(data))
    result = run(OGRINFO, "-al", "-q", str(broken), check=False)
    assert result.returncode != 0
    assert "offset 58: marker word is 0xFF00, not 0xFFFF" in result.stderr
    with pytest.raises(RuntimeError, match="offset 58"):
        ogr.Open(str(broken))
