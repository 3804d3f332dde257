"""kxb files in Python's GIS stack: Debian's geopandas on Fiona and shapely.

GEOS refuses a LineString of one point, so by default a one-point segment
reads as its point twice; ONE_POINT_SEGMENTS=EXACT gives the file's own
line, whose round trip gives the same bytes. Run by CTest with the
environment test_kxb.py documents.
"""
import lzma
import os
import pathlib
import subprocess

import pytest
from osgeo import gdal, ogr

geopandas = pytest.importorskip("geopandas")
fiona = pytest.importorskip("fiona")

gdal.UseExceptions()
fiona.supported_drivers["KXB"] = "rw"  # Fiona uses a plugin driver only once allowed

KXATOKXB = os.environ["KXATOKXB"]
KXBDUMP = os.environ["KXBDUMP"]
SAMPLE_KXA = pathlib.Path(os.environ["KX_SAMPLE_KXA"])
REAL_KXA_XZ = pathlib.Path(__file__).resolve().parents[2] / "bench/data/ne_10m_countries.kxa.xz"


def convert(directory, kxa_bytes):
    (directory / "map.kxa").write_bytes(kxa_bytes)
    subprocess.run([KXATOKXB, "map"], cwd=directory, check=True, capture_output=True)
    return directory / "map.kxb"


@pytest.fixture(scope="module", params=["sample", "real"])
def kxb(request, tmp_path_factory):
    """The bundled sample (one one-point segment) and the 1:10m countries (545 k points)."""
    directory = tmp_path_factory.mktemp(request.param)
    if request.param == "sample":
        return convert(directory, SAMPLE_KXA.read_bytes())
    return convert(directory, lzma.decompress(REAL_KXA_XZ.read_bytes()))


def ogr_lines(path, mode):
    """FID, point count field and coordinates of every feature, through osgeo.ogr."""
    ds = gdal.OpenEx(str(path), gdal.OF_VECTOR, open_options=[f"ONE_POINT_SEGMENTS={mode}"])
    return [(f.GetFID(), f.GetField("points"), f.GetGeometryRef().GetPoints() or [])
            for f in ds.GetLayer(0)]


def test_geopandas_reads_every_segment_in_fid_order(kxb):
    exact = ogr_lines(kxb, "EXACT")
    assert sum(1 for _, points, _ in exact if points == 1) > 0  # the case this is about
    frame = geopandas.read_file(kxb)
    assert len(frame) == len(exact)
    with fiona.open(kxb) as collection:
        assert [int(f.id) for f in collection] == [fid for fid, _, _ in exact]
    assert frame.crs.to_epsg() == 4326
    for (fid, points, coordinates), row in zip(exact, frame.itertuples()):
        assert row.points == points == len(coordinates), fid
        # A one-point segment: its point twice, a line GEOS accepts.
        expected = coordinates * 2 if points == 1 else coordinates
        assert list(row.geometry.coords) == expected, fid


def test_written_back_default_doubles_only_one_point_segments_exact_gives_same_bytes(
        kxb, tmp_path):
    frame = geopandas.read_file(kxb)
    frame.to_file(tmp_path / "back.kxb", driver="KXB")
    check = subprocess.run([KXBDUMP, "--check", str(tmp_path / "back.kxb")],
                           capture_output=True, text=True)
    assert check.returncode == 0, check.stdout
    original, back = ogr_lines(kxb, "EXACT"), ogr_lines(tmp_path / "back.kxb", "EXACT")
    assert len(back) == len(original)
    for (fid, points, coordinates), (_, back_points, back_coordinates) in zip(original, back):
        if points == 1:
            assert back_points == 2 and back_coordinates == coordinates * 2, fid
        else:
            assert back_coordinates == coordinates, fid

    # The exact form: osgeo.ogr (here through gdal.VectorTranslate, as ogr2ogr -oo).
    source = gdal.OpenEx(str(kxb), gdal.OF_VECTOR, open_options=["ONE_POINT_SEGMENTS=EXACT"])
    gdal.VectorTranslate(str(tmp_path / "exact.kxb"), source, format="KXB")
    source = None
    assert (tmp_path / "exact.kxb").read_bytes() == kxb.read_bytes()


def test_one_point_option_is_listed_and_checked(kxb):
    listed = gdal.GetDriverByName("KXB").GetMetadataItem(gdal.DMD_OPENOPTIONLIST)
    assert "name='ONE_POINT_SEGMENTS'" in listed and "<Value>EXACT</Value>" in listed
    for value in ("repeat", "Exact"):  # GDAL's options are case-blind
        assert gdal.OpenEx(str(kxb), gdal.OF_VECTOR, open_options=[f"ONE_POINT_SEGMENTS={value}"])
    with pytest.raises(RuntimeError, match="ONE_POINT_SEGMENTS=ONE is not REPEAT or EXACT"):
        gdal.OpenEx(str(kxb), gdal.OF_VECTOR, open_options=["ONE_POINT_SEGMENTS=ONE"])


@pytest.mark.parametrize("mode", ["REPEAT", "EXACT"])
def test_spatial_filter_takes_a_one_point_segment_as_its_point(kxb, mode):
    ds = gdal.OpenEx(str(kxb), gdal.OF_VECTOR, open_options=[f"ONE_POINT_SEGMENTS={mode}"])
    layer = ds.GetLayer(0)
    layer.SetAttributeFilter("points = 1")
    fid, (x, y) = [(f.GetFID(), f.GetGeometryRef().GetPoint_2D(0)) for f in layer][0]
    layer.SetAttributeFilter(None)
    layer.SetSpatialFilterRect(x - 1e-6, y - 1e-6, x + 1e-6, y + 1e-6)
    assert fid in [f.GetFID() for f in layer]
    layer.SetSpatialFilterRect(x + 1e-3, y + 1e-3, x + 2e-3, y + 2e-3)
    assert fid not in [f.GetFID() for f in layer]
