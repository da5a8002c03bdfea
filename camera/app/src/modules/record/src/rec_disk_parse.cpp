/*
 * Turns text lines and raw bytes from outside into fields or a code. Null input is turned away
 * first, copies are bounded by the target fields, and a mismatch shows in the return value. An
 * output structure may be partly filled on failure, so read it only after a return of 0.
 */
#include "rec_disk_parse.h"

#include <cstdio>
#include <cstring>

extern "C" int REC_DISK_ParsePartitionLine(const char *pszLine, REC_DISK_PART_LINE_S *pstPart) {
    if (pszLine == nullptr || pstPart == nullptr)
        return -1;
    int end = 0;
    // %n is not counted in the result, so 4 means a full match, with end just past the name. A
    // 32-character name stops after 31, leaving pszLine[end] on its last character, and is
    // refused.
    if (sscanf(pszLine, "  %hu %hu %u %31[^\n]%n", &pstPart->u16Major, &pstPart->u16Minor,
               &pstPart->u32Blocks, pstPart->szName, &end) != 4)
        return -1;
    // A name the field cut short would name another device.
    return pszLine[end] == '\0' || pszLine[end] == '\n' ? 0 : -1;
}

extern "C" int REC_DISK_ParseMountLine(const char *pszLine, REC_DISK_MOUNT_LINE_S *pstMount) {
    if (pszLine == nullptr || pstMount == nullptr)
        return -1;
    char *fields[3] = {pstMount->szDevice, pstMount->szDir, pstMount->szType};
    const char *p = pszLine;
    for (char *field : fields) {
        while (*p == ' ' || *p == '\t')
            ++p;
        size_t n = strcspn(p, " \t\n");
        // Zero length means the line ended early; the upper bound leaves room for the NUL.
        if (n == 0 || n >= sizeof pstMount->szDevice)
            return -1;
        memcpy(field, p, n);
        field[n] = '\0';
        p += n;
    }
    return 0;
}

extern "C" const char *REC_DISK_DetectFs(const uint8_t *pu8Buf, size_t u32Len) {
    if (pu8Buf == nullptr)
        return nullptr;
    if (u32Len >= 82 + 5 && memcmp(pu8Buf + 82, "FAT32", 5) == 0)
        return "vfat";
    if (u32Len >= 3 + 5 && memcmp(pu8Buf + 3, "EXFAT", 5) == 0)
        return "exfat";
    return nullptr;
}

extern "C" int REC_DISK_ClassifyHotplug(const char *pszMsg, size_t u32Len, uint32_t u32Sender) {
    if (pszMsg == nullptr)
        return REC_DISK_HOTPLUG_NONE;
    // Only the kernel speaks for the card: any local process can send here.
    if (u32Sender != 0)
        return REC_DISK_HOTPLUG_FOREIGN;
    if (memmem(pszMsg, u32Len, "mmc0", 4) == nullptr)
        return REC_DISK_HOTPLUG_NONE;
    if (u32Len >= 3 && memcmp(pszMsg, "add", 3) == 0)
        return REC_DISK_HOTPLUG_ADD;
    if (u32Len >= 6 && memcmp(pszMsg, "remove", 6) == 0)
        return REC_DISK_HOTPLUG_REMOVE;
    return REC_DISK_HOTPLUG_NONE;
}
