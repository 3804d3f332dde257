#include "gdal/kxb_writer.h"

#include <cpl_error.h>

namespace kx::gdal {

const char* const kKxbCreationOptionList = "<CreationOptionList/>";
const char* const kKxbLayerCreationOptionList = "<LayerCreationOptionList/>";

GDALDataset* create_kxb(const char*, int, int, int, GDALDataType, char**) {
    CPLError(CE_Failure, CPLE_NotSupported, "KXB: writing is not available yet");
    return nullptr;
}

}  // namespace kx::gdal
