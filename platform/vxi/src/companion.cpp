/*
 * A companion library of the media library. The families live in libvxi, as
 * they share one state; the companion carries the name the camera links by.
 */
#include "vxi_type.h"

#define VXI_JOIN2(a, b) a##b
#define VXI_JOIN(a, b) VXI_JOIN2(a, b)

extern "C" const char *VXI_JOIN(VxiSimCompanion_, VXI_COMPANION)(void) {
    return "vxi companion";
}
