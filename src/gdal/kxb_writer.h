// The write side of the KXB vector driver: `ogr2ogr -f KXB` and
// GDALDriver::Create. Each OGR layer created becomes a section of the file;
// features go through the same conversion loop as kxatokxb.
#pragma once

#include <gdal_priv.h>

namespace kx::gdal {

// pfnCreate of the KXB driver (vector only: the raster arguments are unused).
GDALDataset* create_kxb(const char* name, int x_size, int y_size, int bands, GDALDataType type,
                        char** options);

// GDAL_DMD_CREATIONOPTIONLIST and GDAL_DS_LAYER_CREATIONOPTIONLIST of the driver.
extern const char* const kKxbCreationOptionList;
extern const char* const kKxbLayerCreationOptionList;

}  // namespace kx::gdal
