// The settings carried from one image to another: default settings, product
// information and the partition table, each in a small SQLite file whose
// tables hold (ID, name, value) rows in a fixed order. Writers start from an
// empty file; readers take the values by position. 0 or -1, with at most one
// line in the tool's log.
#pragma once

#include <cstdint>

#include "tailorix/apktool_interface.h"
#include "tailorix/uboot.h"

namespace tailorix {

struct DefaultSetting {
    std::int32_t screenOffTimeout;
    std::int32_t screenBrightness;
    std::int32_t fontSize;  // index 0 to 3
    char timeFormat[4];     // "12" or "24"
    char timeZone[32];
    char language[32];  // language_region
    char defaultInputMethod[128];
    char homePage[256];
    // Not owned by the writer; the reader stores a new list here (none for an
    // empty bookmarks table) that the caller releases with freeBookMarks.
    BookMarks *bookmarks;
};

struct ProductInfoSetting {
    char product[128];
    char model[128];
    char vendor[128];
};

int exportDefaultSetting(const DefaultSetting *setting, const char *path);
int importDefaultSetting(DefaultSetting *setting, const char *path);
int exportProductInfo(const ProductInfoSetting *setting, const char *path);
int importProductInfo(ProductInfoSetting *setting, const char *path);
// Exactly kMaxPartitions records; the reserved field is not stored.
int exportPartitionSetting(const PartitionRecord *records, const char *path);
int importPartitionSetting(PartitionRecord *records, const char *path);

}  // namespace tailorix
