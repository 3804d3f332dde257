// The write side of the KXB vector driver: `ogr2ogr -f KXB` and
// GDALDriver::Create. Each OGR layer created becomes a section of the file,
// in the order of creation; a layer is closed (its features refused) once a
// layer created after it has received a feature, and a layer without
// features leaves no section. Features go through the same conversion loop
// as kxatokxb, each written whole or refused before any byte of it is.
#pragma once

#include <gdal_priv.h>

namespace kx::gdal {

// pfnCreate of the KXB driver (vector only: the raster arguments are unused).
GDALDataset* create_kxb(const char* name, int x_size, int y_size, int bands, GDALDataType type,
                        char** options);

// For the driver's Open of an existing kxb file with GDAL_OF_UPDATE (as
// ogr2ogr -overwrite, -update and -append open their output): a dataset that
// can only replace the file whole. Its one layer stands for the file's
// contents and answers to any name; once it is deleted (ogr2ogr -overwrite)
// new layers may be created, written to NAME.part and renamed over the file
// on a successful close, which also keeps the old file after a failure.
// Appending is refused. The header keeps the old file's map id and zoom
// levels; open options with the creation options' names override them and
// set the long-step and pole handling.
GDALDataset* open_kxb_for_update(const char* name, char** open_options);

// GDAL_DMD_CREATIONOPTIONLIST and GDAL_DS_LAYER_CREATIONOPTIONLIST of the driver.
extern const char* const kKxbCreationOptionList;
extern const char* const kKxbLayerCreationOptionList;

}  // namespace kx::gdal
