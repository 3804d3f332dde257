#!/usr/bin/env pytest
# -*- coding: utf-8 -*-
"""The KXB driver by GDAL's own rules (the checks of GDAL's driver
conformance tool on metadata, capabilities and GetLayerByName), and in
update mode: what ogr2ogr -overwrite, -append and DROP TABLE do to a map.

Run with Debian's interpreter: /usr/bin/python3 -m pytest tests/gdal.
"""
import os
import signal
import subprocess
import time

import pytest

from test_kxb_write import (BUILD, check, gdal, kxatokxb, line, ogr, ogr2ogr, run,  # noqa: F401
                            write_geojson)

pytestmark = pytest.mark.skipif(gdal.GetDriverByName("KXB") is None,
                                reason="the KXB plugin is not built")

# Each dataset and layer capability with the driver metadata item that must
# advertise it.
DATASET_CAPS = {ogr.ODsCCreateLayer: gdal.DCAP_CREATE_LAYER,
                ogr.ODsCDeleteLayer: gdal.DCAP_DELETE_LAYER,
                ogr.ODsCCurveGeometries: gdal.DCAP_CURVE_GEOMETRIES,
                ogr.ODsCMeasuredGeometries: gdal.DCAP_MEASURED_GEOMETRIES,
                ogr.ODsCZGeometries: gdal.DCAP_Z_GEOMETRIES}
LAYER_CAPS = {ogr.OLCCreateField: gdal.DCAP_CREATE_FIELD,
              ogr.OLCCurveGeometries: gdal.DCAP_CURVE_GEOMETRIES,
              ogr.OLCMeasuredGeometries: gdal.DCAP_MEASURED_GEOMETRIES,
              ogr.OLCZGeometries: gdal.DCAP_Z_GEOMETRIES}


def two_sections(tmp_path, name="two.kxb"):
    """A map of two sections, layers two_1 and two_2."""
    src = tmp_path / "two.gpkg"
    if not src.exists():
        ds = ogr.GetDriverByName("GPKG").CreateDataSource(str(src))
        for name_, pts in (("a", [(0, 0), (1, 1)]), ("b", [(5, 5), (6, 6)])):
            layer = ds.CreateLayer(name_, geom_type=ogr.wkbLineString)
            f = ogr.Feature(layer.GetLayerDefn())
            f.SetGeometry(ogr.CreateGeometryFromWkt(
                "LINESTRING (%s)" % ",".join("%g %g" % p for p in pts)))
            layer.CreateFeature(f)
        ds = None
    out = tmp_path / name
    assert ogr2ogr("-f", "KXB", out, src).returncode == 0
    return out


def one_section(tmp_path, points=((0, 0), (1, 1)), name="map.kxb"):
    write_geojson(tmp_path / "one.geojson", [line(points)])
    out = tmp_path / name
    assert ogr2ogr("-f", "KXB", out, tmp_path / "one.geojson").returncode == 0
    return out


###############################################################################
# GDAL's conformance checks


def conformance_failures(ds):
    driver_md = ds.GetDriver().GetMetadata()
    failures = []
    if gdal.DMD_CREATIONFIELDDATATYPES in driver_md and gdal.DCAP_CREATE_FIELD not in driver_md:
        failures.append("creation field types without DCAP_CREATE_FIELD")
    for cap, item in DATASET_CAPS.items():
        if ds.TestCapability(cap) and driver_md.get(item) != "YES":
            failures.append("dataset %s without %s" % (cap, item))
    for i in range(ds.GetLayerCount()):
        layer = ds.GetLayer(i)
        for cap, item in LAYER_CAPS.items():
            if layer.TestCapability(cap) and driver_md.get(item) != "YES":
                failures.append("layer %s without %s" % (cap, item))
    return failures


def test_metadata_capabilities_and_layer_names_agree(tmp_path):
    two = two_sections(tmp_path)
    for flags in (gdal.OF_VECTOR, gdal.OF_VECTOR | gdal.OF_UPDATE):
        ds = gdal.OpenEx(str(two), flags)
        assert conformance_failures(ds) == [], flags
        assert ds.GetLayerByName("non_existing_layer") is None
        assert ds.GetLayerByName("two_2").GetName() == "two_2"
        ds = None
    ds = gdal.GetDriverByName("KXB").Create(str(tmp_path / "new.kxb"), 0, 0, 0, gdal.GDT_Unknown)
    ds.CreateLayer("l")
    assert conformance_failures(ds) == []
    assert ds.GetLayerByName("non_existing_layer") is None
    # A layer with nothing in the file yet can be deleted, as claimed.
    assert ds.TestCapability(ogr.ODsCDeleteLayer) and ds.DeleteLayer(0) == 0
    layer = ds.CreateLayer("m")
    f = ogr.Feature(layer.GetLayerDefn())
    f.SetGeometry(ogr.CreateGeometryFromWkt("LINESTRING (0 0,1 1)"))
    assert layer.CreateFeature(f) == 0
    assert not ds.TestCapability(ogr.ODsCDeleteLayer)
    ds = None
    assert (tmp_path / "new.kxb").read_bytes() == kxatokxb(tmp_path, [[(0, 0), (1, 1)]])
    # What update mode claims, it does.
    ds = gdal.OpenEx(str(two), gdal.OF_VECTOR | gdal.OF_UPDATE)
    assert ds.TestCapability(ogr.ODsCDeleteLayer) and ds.TestCapability(ogr.ODsCCreateLayer)
    assert ds.DeleteLayer(0) == 0
    added = ds.CreateLayer("added")
    f = ogr.Feature(added.GetLayerDefn())
    f.SetGeometry(ogr.CreateGeometryFromWkt("LINESTRING (9 9,8 8)"))
    assert added.CreateFeature(f) == 0
    ds = None
    ds = gdal.OpenEx(str(two))
    assert [ds.GetLayer(i).GetFeatureCount() for i in range(ds.GetLayerCount())] == [1, 1]


def test_open_options_are_listed_and_checked(tmp_path):
    listed = gdal.GetDriverByName("KXB").GetMetadataItem(gdal.DMD_OPENOPTIONLIST)
    for name in ("MAP_ID", "MIN_ZOOM", "MAX_ZOOM", "SPLIT_LONG_STEPS", "CLAMP_LATITUDE"):
        assert "name='%s'" % name in listed
    out = one_section(tmp_path)
    r = run(["ogrinfo", "-so", "-al", "-oo", "MAPID=9", out])
    assert "MAPID" in r.stderr and "Warning" in r.stderr


###############################################################################
# Update mode


def test_a_failed_overwrite_keeps_the_old_map(tmp_path):
    out = one_section(tmp_path)
    before = out.read_bytes()
    write_geojson(tmp_path / "pt.geojson", [line([(5, 5), (6, 6)]),
                                            {"type": "Point", "coordinates": [0, 0]},
                                            line([(7, 7), (8, 8)])])
    r = ogr2ogr("-overwrite", out, tmp_path / "pt.geojson")
    assert r.returncode != 0
    assert out.read_bytes() == before
    assert [p.name for p in tmp_path.iterdir() if "part" in p.name] == []
    # With -skipfailures the same source replaces it, the point left out.
    r = ogr2ogr("-overwrite", "-skipfailures", out, tmp_path / "pt.geojson")
    assert r.returncode == 0, r.stderr
    assert out.read_bytes() == kxatokxb(tmp_path, [[(5, 5), (6, 6)], [(7, 7), (8, 8)]])


def test_deleting_one_section_keeps_the_others_and_every_handle(tmp_path):
    two = two_sections(tmp_path)
    ds = gdal.OpenEx(str(two), gdal.OF_VECTOR | gdal.OF_UPDATE)
    l0, l1 = ds.GetLayer(0), ds.GetLayer(1)
    assert ds.DeleteLayer(1) == 0
    assert ds.GetLayerCount() == 1
    assert l0.GetFeatureCount() == 1 and l0.GetName() == "two_1"
    assert l1.GetFeatureCount() == 1  # deleted, but not freed under the caller
    ds = None
    assert two.read_bytes() == kxatokxb(tmp_path, [[(0, 0), (1, 1)]])
    # The same through SQL.
    two = two_sections(tmp_path, "sql.kxb")
    r = run(["ogrinfo", two, "-sql", "DROP TABLE sql_1"])
    assert r.returncode == 0, r.stderr
    assert "1 section, 1 segment" in check(two)
    assert gdal.OpenEx(str(two)).GetLayer(0).GetFeature(1).GetGeometryRef().GetX(0) == 5


def test_a_leftover_of_an_interrupted_overwrite_never_blocks_the_next(tmp_path):
    out = one_section(tmp_path)
    before = out.read_bytes()
    # A big source, interrupted while it is written.
    features = [line([(i % 170, (i // 170) % 80), (i % 170 + 0.5, (i // 170) % 80 + 0.5)])
                for i in range(150000)]
    write_geojson(tmp_path / "big.geojson", features)
    p = subprocess.Popen(["ogr2ogr", "-overwrite", str(out), str(tmp_path / "big.geojson")],
                         stderr=subprocess.DEVNULL)
    part = tmp_path / "map.kxb.kxb-part"
    for _ in range(600):
        if part.exists() and part.stat().st_size > 0:
            break
        time.sleep(0.05)
    p.send_signal(signal.SIGKILL)
    p.wait()
    assert out.read_bytes() == before
    r = ogr2ogr("-overwrite", out, tmp_path / "one.geojson")
    assert r.returncode == 0, r.stderr
    assert not part.exists()


def test_append_update_and_foreign_files_get_their_reasons(tmp_path):
    out = one_section(tmp_path)
    before = out.read_bytes()
    write_geojson(tmp_path / "b.geojson", [line([(5, 5), (6, 7)])])
    r = ogr2ogr("-append", out, tmp_path / "b.geojson")
    assert r.returncode != 0 and "a kxb file is written whole" in r.stderr
    assert out.read_bytes() == before
    # Not a kxb map: kept, and the message says so.
    (tmp_path / "notes.kxb").write_text("not a map")
    r = ogr2ogr("-overwrite", "-f", "KXB", tmp_path / "notes.kxb", tmp_path / "b.geojson")
    assert r.returncode != 0 and "is not a kxb map" in r.stderr
    assert "-overwrite replaces it" not in r.stderr
    assert (tmp_path / "notes.kxb").read_text() == "not a map"
