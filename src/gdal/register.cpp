#include <gdal_priv.h>

#include "gdal/kxb_options.h"
#include "gdal/kxb_writer.h"
#include "gdal/ogr_kxb.h"
#include "kx_version.h"

namespace kx::gdal {

void register_kxb_driver() {
    if (!GDAL_CHECK_VERSION("KXB driver")) return;
    if (GDALGetDriverByName("KXB") != nullptr) return;

    auto* driver = new GDALDriver();
    driver->SetDescription("KXB");
    driver->SetMetadataItem(GDAL_DCAP_VECTOR, "YES");
    driver->SetMetadataItem(GDAL_DMD_LONGNAME, "kxb binary map file");
    driver->SetMetadataItem(GDAL_DMD_EXTENSION, "kxb");
    driver->SetMetadataItem("KXB_VERSION", KX_VERSION);
    driver->SetMetadataItem(GDAL_DCAP_VIRTUALIO, "YES");
    driver->SetMetadataItem(GDAL_DCAP_CREATE_LAYER, "YES");
    // What datasets and layers may claim (GDAL checks the two agree).
    driver->SetMetadataItem(GDAL_DCAP_DELETE_LAYER, "YES");  // in update mode
    driver->SetMetadataItem(GDAL_DCAP_CREATE_FIELD, "YES");
    driver->SetMetadataItem(GDAL_DCAP_CURVE_GEOMETRIES, "YES");  // linearised
    driver->SetMetadataItem(GDAL_DCAP_MULTIPLE_VECTOR_LAYERS, "YES");  // sections
    // Fields of every type are accepted (only LAYER_FIELD's values reach the
    // file), so that ogr2ogr copies a source's table without converting it.
    driver->SetMetadataItem(GDAL_DMD_CREATIONFIELDDATATYPES,
                            "Integer Integer64 Real String Date Time DateTime Binary IntegerList "
                            "Integer64List RealList StringList");
    driver->SetMetadataItem(GDAL_DMD_CREATIONOPTIONLIST, kKxbCreationOptionList);
    driver->SetMetadataItem(GDAL_DS_LAYER_CREATIONOPTIONLIST, kKxbLayerCreationOptionList);
    driver->SetMetadataItem(GDAL_DMD_OPENOPTIONLIST, kKxbOpenOptionList);
    driver->pfnIdentify = KxbDataset::identify;
    driver->pfnOpen = KxbDataset::open;
    driver->pfnCreate = create_kxb;
    driver->pfnDelete = delete_kxb;
    GetGDALDriverManager()->RegisterDriver(driver);
}

}  // namespace kx::gdal
