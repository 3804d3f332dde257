// The entry point GDAL looks for in ogr_KXB.so, the only symbol it exports.
#include "gdal/ogr_kxb.h"

extern "C" __attribute__((visibility("default"))) void RegisterOGRKXB() {
    kx::gdal::register_kxb_driver();
}
