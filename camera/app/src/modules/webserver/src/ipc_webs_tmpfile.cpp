// The kit's temporary-file naming, changed: uploads (firmware images of up to
// 200 MB) go to the SD card's data partition when the camera has one, as the
// board's /tmp is a small RAM disk.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ipc_board.h"
#include "ipc_webserver.h"

namespace {

char g_szDisk[32] = "mmcblk0";
bool g_bRootTested = false;
char g_szPartDev[31];
char g_szMountDir[64];
int g_s32TempCount = 0;

FILE *OpenBoardFile(const char *path) {
    char real[512];
    if (IPC_ROOT_Path(path, real, sizeof real) == nullptr)
        return nullptr;
    return fopen(real, "re");
}

// A camera booting from eMMC (root on ext4) has its card as the second disk.
void TestRootDevice() {
    g_bRootTested = true;
    FILE *f = OpenBoardFile("/proc/mounts");
    if (f == nullptr) {
        printf("error when open mount table.\n");
        return;
    }
    char line[512];
    while (fgets(line, sizeof line, f) != nullptr) {
        printf("%s", line);
        if (strstr(line, "/dev/root") != nullptr && strstr(line, "ext4") != nullptr)
            snprintf(g_szDisk, sizeof g_szDisk, "%s", "mmcblk1");
    }
    fclose(f);
}

// The first partition of the card's disk of at least 4 GiB.
bool FindDataPartition() {
    if (!g_bRootTested)
        TestRootDevice();
    FILE *f = OpenBoardFile("/proc/partitions");
    if (f == nullptr) {
        printf("open /proc/partitions err with %s\n", strerror(errno));
        return false;
    }
    char line[256];
    bool found = false;
    while (!found && fgets(line, sizeof line, f) != nullptr) {
        unsigned short major, minor;
        unsigned blocks;
        char name[32];
        if (sscanf(line, "  %hu %hu %u %31[^\n]", &major, &minor, &blocks, name) == 4 &&
            strstr(name, g_szDisk) != nullptr && strchr(name, 'p') != nullptr && blocks > 4194303) {
            // The record keeps 30 characters of the path.
            std::string dev = std::string("/dev/") + name;
            snprintf(g_szPartDev, sizeof g_szPartDev, "%s", dev.substr(0, sizeof g_szPartDev - 1).c_str());
            found = true;
        }
    }
    fclose(f);
    if (!found)
        printf("no sd,upload data!\n");
    return found;
}

bool FindMountDir() {
    FILE *f = OpenBoardFile("/proc/mounts");
    if (f == nullptr) {
        printf("error when open mount table.\n");
        return false;
    }
    char line[512];
    bool found = false;
    while (!found && fgets(line, sizeof line, f) != nullptr) {
        char dev[64], dir[64], type[64];
        if (sscanf(line, "%63s %63s %63s", dev, dir, type) == 3 && strcmp(dev, g_szPartDev) == 0) {
            snprintf(g_szMountDir, sizeof g_szMountDir, "%s", dir);
            found = true;
        }
    }
    fclose(f);
    return found;
}

}  // namespace

// The caller's directory is not used: the card or /tmp.
extern "C" char *IPC_WEBSERVER_TempFile(const char *, const char *pszPrefix) {
    const char *dir = FindDataPartition() && FindMountDir() ? g_szMountDir : "/tmp";
    char name[160], real[512];
    snprintf(name, sizeof name, "%s%c%s-%d.tmp", dir, '/', pszPrefix != nullptr ? pszPrefix : "tmp",
             g_s32TempCount++);
    if (IPC_ROOT_Path(name, real, sizeof real) == nullptr)
        return nullptr;
    return strdup(real);
}

void IPC_WEBSERVER_ResetFinished();

extern "C" void IPC_WEBSERVER_ResetState(void) {
    IPC_WEBSERVER_ResetFinished();
    snprintf(g_szDisk, sizeof g_szDisk, "%s", "mmcblk0");
    g_bRootTested = false;
    g_szPartDev[0] = '\0';
    g_szMountDir[0] = '\0';
    g_s32TempCount = 0;
}
