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

// The driver's Open of an existing kxb file with GDAL_OF_UPDATE (as ogrinfo,
// QGIS and ogr2ogr -overwrite, -update and -append open it first): its
// sections are read-only layers; deleting one drops that section, creating
// one adds a section, and on a close that nothing stopped the new map
// replaces the old one whole (see KxbWriteDataset). The header keeps the old
// map id and zoom levels; open options with the creation options' names
// override them and set the long-step and pole handling. Null when the file
// cannot be read.
GDALDataset* open_kxb_for_update(const char* name, char** open_options);

// pfnDelete of the driver: never removes anything and says so only through
// CPLDebug. GDAL calls a driver's Delete on an existing file before every
// Create, which would otherwise overwrite a map that Create must refuse;
// ogr2ogr -overwrite replaces a map through open_kxb_for_update instead.
CPLErr delete_kxb(const char* name);

}  // namespace kx::gdal
