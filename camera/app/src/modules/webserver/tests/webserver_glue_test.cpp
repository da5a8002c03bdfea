// The kit glue without a network: upload directory over fixture /proc files,
// the handler table, and the static handler leaving "/ISAPI" paths alone.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ipc_webserver.h"
#include "test_support.h"
#include "webs_sim.h"

namespace {

// Exercises the glue in-process, with hand-written mount and partition tables under a temporary
// root and requests passed as text to the simulated server. The upload cases write the tables,
// reset the glue and ask for file names; the handler cases open the server on a one-line route
// table, register handlers, send requests and close it again. The reset has to come before the
// first name, because the glue carries its counter and its choice of disk from one call to the
// next.
const char kMountsSd[] =
    "/dev/root / ext4 rw,relatime 0 0\n"
    "proc /proc proc rw 0 0\n"
    "/dev/mmcblk1p1 /mnt/sd vfat rw 0 0\n";
const char kMountsNoExt4[] = "/dev/root / squashfs ro 0 0\n/dev/mmcblk0p1 /mnt/card vfat rw 0 0\n";
// /proc/partitions counts in blocks of 1 KiB, so 8388608 blocks are 8 GiB.
const char kParts8G[] =
    "major minor  #blocks  name\n\n 179        0   15558144 mmcblk1\n"
    " 179        1    8388608 mmcblk1p1\n";
const char kParts2G[] = "major minor  #blocks  name\n\n 179        1    2097152 mmcblk1p1\n";
// One block short of 4 GiB, which would be 4194304.
const char kPartsEdge[] = "major minor  #blocks  name\n\n 179        1    4194303 mmcblk1p1\n";
// Large enough, but the only entry is the whole disk and not a partition of it, so the size alone
// must not be what decides.
const char kPartsNoP[] = "major minor  #blocks  name\n\n 179        0    8388608 mmcblk1\n";
const char kParts0[] = "major minor  #blocks  name\n\n 179        1    8388608 mmcblk0p1\n";

TEST(WebsTempFile, UploadDirectoryFromTheCard) {
    // first and second are paths inside the temporary root, for two calls in a row. A null printed
    // means the output is not looked at, not that there is none.
    struct Case {
        const char *name;
        const char *mounts;      // nullptr: no file
        const char *partitions;  // nullptr: no file
        const char *first, *second;
        const char *printed;  // a line of standard output, or nullptr
    } cases[] = {
        {"ext4 root, 8 GiB mmcblk1p1", kMountsSd, kParts8G, "/mnt/sd/tmp-0.tmp", "/mnt/sd/tmp-1.tmp",
         nullptr},
        {"ext4 root, 2 GiB", kMountsSd, kParts2G, "/tmp/tmp-0.tmp", "/tmp/tmp-1.tmp", "no sd,upload data!"},
        {"4194303 blocks is too small", kMountsSd, kPartsEdge, "/tmp/tmp-0.tmp", "/tmp/tmp-1.tmp",
         "no sd,upload data!"},
        {"a disk without 'p'", kMountsSd, kPartsNoP, "/tmp/tmp-0.tmp", "/tmp/tmp-1.tmp",
         "no sd,upload data!"},
        {"root not on ext4: mmcblk0", kMountsNoExt4, kParts0, "/mnt/card/tmp-0.tmp", "/mnt/card/tmp-1.tmp",
         nullptr},
        {"root not on ext4 ignores mmcblk1", kMountsNoExt4, kParts8G, "/tmp/tmp-0.tmp", "/tmp/tmp-1.tmp",
         "no sd,upload data!"},
        {"partition not mounted", "/dev/root / ext4 rw 0 0\n", kParts8G, "/tmp/tmp-0.tmp", "/tmp/tmp-1.tmp",
         nullptr},
        {"no /proc/partitions", kMountsSd, nullptr, "/tmp/tmp-0.tmp", "/tmp/tmp-1.tmp",
         "open /proc/partitions err with No such file or directory"},
        {"no /proc/mounts", nullptr, kParts0, "/tmp/tmp-0.tmp", "/tmp/tmp-1.tmp",
         "error when open mount table."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ipctest::TempRoot root;
        ipctest::MakeDirs(root("/proc"));
        if (c.mounts != nullptr)
            ipctest::WriteFile(root("/proc/mounts"), c.mounts);
        if (c.partitions != nullptr)
            ipctest::WriteFile(root("/proc/partitions"), c.partitions);
        // Brings the counter back to 0 and forgets the chosen disk; without it the second row
        // would get tmp-2.tmp and the first row's disk.
        IPC_WEBSERVER_ResetState();
        ipctest::StdoutCapture out;
        char *a = IPC_WEBSERVER_TempFile("tmp", "tmp");
        // The same directory and the prefix tmp are expected again, so the first argument has no
        // effect and a null prefix falls back to tmp.
        char *b = IPC_WEBSERVER_TempFile("ignored", nullptr);
        // Taken before the checks, so that gtest's own messages are not swallowed by the capture.
        std::string printed = out.Take();
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(std::string(a), root(c.first));
        EXPECT_EQ(std::string(b), root(c.second));
        if (c.printed != nullptr) {
            EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        }
        // The names belong to the caller and are released with free.
        free(a);
        free(b);
    }
}

TEST(WebsTempFile, RootDeviceIsTestedOncePerProcess) {
    ipctest::TempRoot root;
    ipctest::MakeDirs(root("/proc"));
    ipctest::WriteFile(root("/proc/mounts"), kMountsSd);
    ipctest::WriteFile(root("/proc/partitions"), kParts8G);
    IPC_WEBSERVER_ResetState();
    char *a = IPC_WEBSERVER_TempFile("tmp", "tmp");
    // The root moves off ext4: the disk chosen at the first call stays.
    ipctest::WriteFile(root("/proc/mounts"),
                       "/dev/root / squashfs ro 0 0\n/dev/mmcblk1p1 /mnt/sd vfat rw 0 0\n");
    // A new test of the root would now choose mmcblk0, find no such partition and fall back to
    // /tmp. The number goes on to 1 although the prefix changed: one counter serves all prefixes.
    char *b = IPC_WEBSERVER_TempFile("tmp", "up");
    EXPECT_EQ(std::string(a), root("/mnt/sd/tmp-0.tmp"));
    EXPECT_EQ(std::string(b), root("/mnt/sd/up-1.tmp"));
    free(a);
    free(b);
}

TEST(WebsAspInit, TableRowsAndUnknownKinds) {
    ipctest::TempRoot root;
    ipctest::WriteFile(root("/route.txt"), "route uri=/ handler=file\n");
    ASSERT_EQ(websOpen(root.path().c_str(), root("/route.txt").c_str()), 0);
    // One row of each known kind with an unknown kind between them, to show that the bad row is
    // reported and the row after it is still registered.
    WEBS_HANDLER_S table[] = {
        {WEBS_HANDLER_JST, "app_WebS_Jst_test", app_WebS_Jst_test, nullptr, nullptr},
        {7, "odd", nullptr, nullptr, nullptr},
        {WEBS_HANDLER_LEGACY, "/ISAPI", nullptr, nullptr, app_webs_trans},
    };
    ipctest::StdoutCapture out;
    EXPECT_EQ(ASP_Init(table, 3), 0);
    // A null table is no failure to the caller either: it returns 0, and its message comes without
    // the func_num heading.
    EXPECT_EQ(ASP_Init(nullptr, 3), 0);
    EXPECT_EQ(out.Take(),
              "======= ASP_Init =====func_num 3=====\n"
              "ASP_Init jst : name app_WebS_Jst_test\n"
              " ASP_Init err : i 1 type 7\n"
              "ASP_Init legacy : name /ISAPI\n"
              "====================ASP_Init err==============pFunc == NULL\n");
    char *ans = nullptr;
    size_t len = 0;
    std::string req = "GET /ISAPI/System/ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(websSimRequest(req.data(), req.size(), &ans, &len), 0);
    // The route table sends everything to the file handler, so a 401 shows that the /ISAPI row
    // added by ASP_Init took the request first.
    EXPECT_EQ(std::string(ans).substr(0, 25), "HTTP/1.1 401 Unauthorized");  // reached the API
    free(ans);
    websClose();
}

TEST(WebsFileHandler, IsapiInsideADocumentPathGetsNothing) {
    ipctest::TempRoot root;
    ipctest::MakeDirs(root("/www/doc/ISAPI"));
    // The file exists, so an empty answer cannot be put down to a missing page.
    ipctest::WriteFile(root("/www/doc/ISAPI/x.html"), "never served");
    ipctest::WriteFile(root("/www/doc/page.html"), "served");
    ipctest::WriteFile(root("/route.txt"), "route uri=/ handler=file\n");
    ASSERT_EQ(websOpen(root("/www").c_str(), root("/route.txt").c_str()), 0);
    // Ties the name file used in the route table to the glue's handler.
    websDefineHandler("file", IPC_WEBSERVER_FileHandler);
    // The refused paths are left unanswered until the time-out, so a short one keeps the case
    // quick.
    websSimSetRequestTimeout(200);
    struct Case {
        const char *path;
        const char *answer;  // start of the answer; "" for a close at the time-out
    } cases[] = {
        {"/doc/page.html", "HTTP/1.1 200 OK"},
        {"/doc/ISAPI/x.html", ""},
        {"/doc/x/ISAPIfoo", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        std::string req = std::string("GET ") + c.path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        char *ans = nullptr;
        size_t len = 0;
        ASSERT_EQ(websSimRequest(req.data(), req.size(), &ans, &len), 0);
        // An empty expected answer compares zero characters and matches anything, which is why the
        // length is checked separately below.
        EXPECT_EQ(std::string(ans).substr(0, strlen(c.answer)), c.answer);
        if (c.answer[0] == '\0') {
            EXPECT_EQ(len, 0u);
        }
        free(ans);
    }
    websClose();
}

}  // namespace
