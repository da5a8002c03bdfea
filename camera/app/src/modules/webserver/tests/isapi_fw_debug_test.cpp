// Firmware upload and debug operations through the kit's in-process entry,
// with link-time doubles of the card state, the frame dump and the audio dump.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ipc_audio.h"
#include "ipc_cfg.h"
#include "ipc_isapi.h"
#include "isapi_client.h"
#include "ipc_system.h"
#include "ipc_video.h"
#include "ipc_webs_upload.h"
#include "ipc_webserver.h"
#include "rec_disk.h"
#include "test_support.h"
#include "webs_sim.h"

namespace {

// Drives the upload and debug operations inside the test process and replaces the hardware side
// with functions steered by one shared record, g_d. A test sets the fields of g_d, sends a request
// through Admin or As, and then checks the answer, the files below the root and the arguments the
// doubles noted. SetUp resets g_d and the server's switches, opens the configuration and then the
// web server, so every fixture test starts from the same state. Results must be set before the
// request, since the doubles read them while it is handled.
struct Doubles {
    int diskStatus = 0;
    // A board path without the root in front: the tests set "/mnt/sd" and look for the package
    // below root_.
    std::string mountDir;
    int dumpResult = 0;          // result of the frame dump
    std::string frame = "YUVY";  // handed to the callback; empty: not called
    // Stays -1 until a frame dump is asked for, then holds the channel of the latest one.
    int dumpChn = -1;
    int aiResult = 0;
    // What the audio dump was called with: aiPcm joins count and path, as in "100
    // /tmp/audio_in.pcm", and "-" stands for a null path.
    std::string aiPcm, aiRef;
} g_d;

std::string g_tempDir;  // where the kit's uploads land

// Ignores both arguments. The counter is never reset, so names do not repeat within a run, even
// when g_tempDir changes. The string is allocated with strdup and not kept here, so it passes to
// the caller.
char *TempName(const char *, const char *) {
    static int n = 0;
    return strdup((g_tempDir + "/up-" + std::to_string(n++) + ".tmp").c_str());
}

}  // namespace

// The doubles stand outside the unnamed namespace and have C linkage; with internal linkage the
// calls from the server code would not reach them.
extern "C" int REC_DISK_GetStatus(void) { return g_d.diskStatus; }
extern "C" int REC_DISK_GetMountDir(char *pszDir) {
    if (pszDir != nullptr)
        snprintf(pszDir, REC_DISK_MOUNT_DIR_LEN, "%s", g_d.mountDir.c_str());
    return 0;
}
// The callback runs before the result is returned, so a frame can be delivered by a dump that then
// reports failure. The Debug test uses this to check that the file already written is removed.
extern "C" int IPC_VIDEO_DumpPpuFrame(int, int s32Chn, void *pUser, IPC_VIDEO_DUMP_FN pfnCallback) {
    g_d.dumpChn = s32Chn;
    if (!g_d.frame.empty())
        pfnCallback(&g_d.frame[0], g_d.frame.size(), pUser);
    return g_d.dumpResult;
}
// Only notes its arguments and writes no audio file.
extern "C" int IPC_AI_DumpFrame(int s32Count, const char *pszPcmPath, const char *pszRefPath) {
    g_d.aiPcm = std::to_string(s32Count) + " " + (pszPcmPath ? pszPcmPath : "-");
    g_d.aiRef = pszRefPath ? pszRefPath : "-";
    return g_d.aiResult;
}

namespace {

using isapitest::Answer;

// A request as user (empty: no credentials); files are (client name, content)
// pairs sent as multipart parts. Content-Length goes on every request, GET too.
Answer As(const std::string &user, const std::string &pass, const std::string &method, const std::string &path,
          const std::vector<std::pair<std::string, std::string>> &files = {}) {
    std::string body, type;
    if (!files.empty()) {
        for (const auto &f : files)
            body += "--BnD\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + f.first +
                    "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + f.second + "\r\n";
        body += "--BnD--\r\n";
        type = "Content-Type: multipart/form-data; boundary=BnD\r\n";
    }
    // Builds the same request twice, without and with credentials. It captures by reference, so
    // body and type must be complete before the first call.
    auto request = [&](const std::string &auth) {
        return method + " " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + type + auth +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    // The first try carries no credentials and serves to fetch the nonce.
    Answer first = isapitest::SendRaw(request(""));
    std::string nonce = isapitest::Nonce(first);
    // This answer is final when the caller wants to stay anonymous or when the server sent no
    // challenge.
    if (user.empty() || nonce.empty())
        return first;
    return isapitest::SendRaw(request(isapitest::DigestAuth(user, pass, method, path, nonce)));
}

// SetUp adds no account, so this depends on the administrator that exists once IPC_CFG_Init has
// run.
Answer Admin(const std::string &method, const std::string &path,
             const std::vector<std::pair<std::string, std::string>> &files = {}) {
    return As("admin", "qelto", method, path, files);
}

// Lists hidden entries as well. A missing folder gives an empty list, and empty strings are
// dropped so that size() counts real names.
std::vector<std::string> Files(const std::string &dir) {
    std::string out = ipctest::Shell("ls -A " + dir + " 2>/dev/null");
    std::vector<std::string> v = ipctest::SplitLines(out);
    v.erase(std::remove(v.begin(), v.end(), std::string()), v.end());
    return v;
}

class IsapiOps : public ::testing::Test {
protected:
    void SetUp() override {
        g_d = Doubles();
        // The fault switch lives outside g_d and would survive into the next test, so it is turned
        // off here and again in TearDown.
        IPC_WEBS_SetUploadWriteFault(-1);
        IPC_SYSTEM_ResetFlags();
        ASSERT_EQ(IPC_CFG_Init(), 0);
        ipctest::MakeDirs(root_("/web/var/www"));
        ipctest::MakeDirs(root_("/data"));
        ipctest::MakeDirs(root_("/tmp"));
        ipctest::MakeDirs(root_("/mnt/sd"));
        g_tempDir = root_("/tmp");
        ipctest::WriteFile(root_("/route.txt"), "route uri=/ handler=file\n");
        ASSERT_EQ(websOpen(root_("/web/var/www").c_str(), root_("/route.txt").c_str()), 0);
        // Paths under /ISAPI go to the operations; the route file sends the rest to the file
        // handler, which is how captures are fetched.
        websUrlHandlerDefine("/ISAPI", nullptr, 0, app_webs_trans, 0);
        websDefineHandler("file", IPC_WEBSERVER_FileHandler);
        websSetRouteCheck(ISAPI_RouteCheck);
        websSetTempNameProc(TempName);
        websSimSetRequestTimeout(100);
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the server closes before the configuration its handlers use.
        websClose();
        IPC_CFG_UnInit();
        IPC_WEBS_SetUploadWriteFault(-1);
    }
    ipctest::TempRoot root_{"/tmp"};
};

TEST_F(IsapiOps, PackagePathAndMove) {
    // The kit's uploads on another file system than the root, when there is one.
    // (A plain folder: a second TempRoot would become the root.)
    char otherDir[] = "/dev/shm/upload-XXXXXX";
    // mkdtemp fills in the name in place, so otherDir has to be a writable array.
    ASSERT_NE(mkdtemp(otherDir), nullptr);
    std::string other = otherDir;
    struct stat a, b;
    ASSERT_EQ(stat(root_.path().c_str(), &a), 0);
    ASSERT_EQ(stat(otherDir, &b), 0);
    // If /tmp and /dev/shm share a device, a rename would succeed and no copy would take place, so
    // the cross cases are skipped.
    bool crossFs = a.st_dev != b.st_dev;

    struct Case {
        const char *name;
        // Status the card double reports. Only the cases with 5 expect the package on the card; 0
        // and 4 lead to /data.
        int card;
        bool cross;
        long long fault;  // bytes of the copy before ENOSPC; -1 none
        bool partDir;     // the copy's temporary name is taken by a folder
        std::vector<std::pair<std::string, std::string>> files;
        int status;
        const char *package;  // board path
        // Null means the content of the last file sent, which spares repeating the 200000
        // characters.
        const char *content;  // expected package afterwards
    } cases[] = {
        {"no card", 0, false, -1, false, {{"fw.swu", "new"}}, 200, "/data/software.swu", "new"},
        {"card not ready", 4, false, -1, false, {{"fw.swu", "new"}}, 200, "/data/software.swu", "new"},
        {"card ready", 5, false, -1, false, {{"fw.swu", "card"}}, 200, "/mnt/sd/software.swu", "card"},
        {"several files, last stays", 0, false, -1, false, {{"a", "one"}, {"b", "two"}}, 200,
         "/data/software.swu", "two"},
        {"cross fs copy", 0, true, -1, false, {{"fw.swu", std::string(200000, 'x')}}, 200,
         "/data/software.swu", nullptr},
        {"cross fs disk full", 0, true, 1000, false, {{"fw.swu", std::string(200000, 'y')}}, 500,
         "/data/software.swu", "old"},
        {"cross fs copy cannot open", 5, true, -1, true, {{"fw.swu", "z"}}, 500, "/mnt/sd/software.swu", "old"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.cross && !crossFs)
            continue;
        g_d.diskStatus = c.card;
        g_d.mountDir = "/mnt/sd";
        g_tempDir = c.cross ? other : root_("/tmp");
        std::string pkg = root_(c.package);
        // Both places are cleared and "old" is written only where this case expects the package,
        // so a result from an earlier case cannot pass for this one.
        unlink(root_("/data/software.swu").c_str());
        unlink(root_("/mnt/sd/software.swu").c_str());
        ipctest::WriteFile(pkg, "old");
        // The inner folder x keeps the .part folder from being empty, so neither opening it as a
        // file nor a plain rmdir can succeed.
        if (c.partDir)
            ipctest::MakeDirs(pkg + ".part/x");
        // Armed for this one request only. With 1000, the copy of 200000 bytes stops early and the
        // old package must survive.
        IPC_WEBS_SetUploadWriteFault(c.fault);
        Answer ans = Admin("POST", "/ISAPI/Upload/Update", c.files);
        IPC_WEBS_SetUploadWriteFault(-1);
        EXPECT_EQ(ans.code(), c.status) << ans.raw;
        EXPECT_TRUE(ans.has("<RequestURL>/ISAPI/Upload/Update</RequestURL>")) << ans.raw;
        EXPECT_EQ(ipctest::ReadFile(pkg), c.content != nullptr ? c.content : c.files.back().second);
        // Nothing left beside the package or in the kit's folder.
        EXPECT_EQ(ipctest::FileExists(pkg + ".part"), c.partDir);
        EXPECT_TRUE(Files(g_tempDir).empty());
        if (c.partDir)
            ipctest::Shell("rm -rf " + pkg + ".part");
    }
    ipctest::Shell("rm -rf " + other);
}

TEST_F(IsapiOps, UploadRefusals) {
    ipctest::WriteFile(root_("/data/software.swu"), "old");
    // PUT with a file: finished without a document, nothing stored.
    Answer a = Admin("PUT", "/ISAPI/Upload/Update", {{"fw.swu", "new"}});
    EXPECT_EQ(a.code(), 200) << a.raw;
    EXPECT_FALSE(a.has("ResponseStatus"));
    EXPECT_EQ(ipctest::ReadFile(root_("/data/software.swu")), "old");
    // Only the administrator.
    IPC_CFG_USERS_S u;
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_USERS, 0, &u), 0);
    // Takes the first free slot and raises the count in one step: with one user stored, the new
    // entry is astUser[1] and the count becomes 2.
    IPC_CFG_USER_S &e = u.astUser[u.u32UserNum++];
    snprintf(e.szName, sizeof e.szName, "%s", "op");
    snprintf(e.szPsk, sizeof e.szPsk, "%s", "pw123");
    e.s32Level = 2;
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_USERS, 0, &u), 0);
    for (const char *op : {"/ISAPI/Upload/Update", "/ISAPI/Upload/UpdateReboot"}) {
        // A package is in place, so the 403 for UpdateReboot comes from the user's level and not
        // from a missing package, which would give 500.
        a = As("op", "pw123", "POST", op, {{"fw.swu", "new"}});
        EXPECT_EQ(a.code(), 403) << op;
    }
    EXPECT_EQ(ipctest::ReadFile(root_("/data/software.swu")), "old");
    EXPECT_EQ(IPC_SYSTEM_RebootRequested(), 0);
    a = Admin("POST", "/ISAPI/Upload/Other");
    EXPECT_TRUE(a.has("none command operate"));
}

TEST_F(IsapiOps, UpdateReboot) {
    Answer a = Admin("POST", "/ISAPI/Upload/UpdateReboot");
    EXPECT_EQ(a.code(), 500);
    EXPECT_TRUE(a.has("<StatusCode>1</StatusCode><StatusString>OK</StatusString>"));
    EXPECT_EQ(IPC_SYSTEM_RebootRequested(), 0);
    ipctest::WriteFile(root_("/data/software.swu"), "pkg");
    a = Admin("PUT", "/ISAPI/Upload/UpdateReboot");
    EXPECT_EQ(a.code(), 200);
    EXPECT_TRUE(a.has("<RequestURL>/ISAPI/Upload/UpdateReboot</RequestURL>"));
    // The request only raises a flag that can be read back here, so the test process goes on
    // running.
    EXPECT_EQ(IPC_SYSTEM_RebootRequested(), 1);
}

TEST_F(IsapiOps, Debug) {
    struct Case {
        const char *op;
        int dump, ai;
        // False leaves the frame empty, so the callback is not called at all.
        bool frame;
        int status;
        const char *body;
    } cases[] = {
        {"/YUVCapture", 0, 0, true, 200, "<YUVCapture> \n<filename>"},
        {"/YUVCapture", -1, 0, true, 400, "<Debug><Stream>0</Stream><Success>0</Success></Debug>"},
        {"/YUVCapture", -1, 0, false, 400, "<Success>0</Success>"},
        {"/RawCapture", 0, 0, true, 200, "<RawCapture> \n<filename>"},
        {"/Audiotest", 0, 0, false, 200, "<Debug><Stream>0</Stream><Success>1</Success></Debug>"},
        {"/Audiotest", 0, -1, false, 400, "<Success>0</Success>"},
        {"/ASPtest", 0, 0, false, 200, "<Success>1</Success>"},
        {"/Aspstop", 0, 0, false, 400, "<Success>0</Success>"},
        {"/AOtest", 0, 0, false, 400, "<Success>0</Success>"},
        {"/Nope", 0, 0, false, 200, "none command operate"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op);
        // Removes the captures of earlier cases, so the file count below belongs to this request
        // alone.
        ipctest::Shell("rm -f " + root_("/web/var/www") + "/*");
        g_d.dumpResult = c.dump;
        g_d.aiResult = c.ai;
        g_d.frame = c.frame ? "FRAME" : "";
        g_d.aiPcm.clear();
        Answer a = Admin("POST", std::string("/ISAPI/Debug") + c.op);
        EXPECT_EQ(a.code(), c.status) << a.raw;
        EXPECT_TRUE(a.has(c.body)) << a.raw;
        std::vector<std::string> files = Files(root_("/web/var/www"));
        bool capture = strstr(c.op, "Capture") != nullptr;
        // A failed dump leaves no file, not even one the callback wrote.
        EXPECT_EQ(files.size(), capture && c.status == 200 ? 1u : 0u);
        if (capture && c.status == 200) {
            EXPECT_TRUE(a.has("<filename>" + files[0] + "</filename>"));
            EXPECT_EQ(ipctest::ReadFile(root_("/web/var/www/" + files[0])), "FRAME");
            // The character after the slash tells the two captures apart: YUVCapture must dump
            // channel 2, RawCapture channel 1.
            EXPECT_EQ(g_d.dumpChn, c.op[1] == 'Y' ? 2 : 1);
        }
        // Matches Audiotest and ASPtest. AOtest also contains "test" but is left out, as it fails
        // and no audio dump is expected of it.
        if (strstr(c.op, "test") != nullptr && strcmp(c.op, "/AOtest") != 0) {
            EXPECT_EQ(g_d.aiPcm, "100 /tmp/audio_in.pcm");
            // Index 2 is 'S' in "/ASPtest" and 'u' in "/Audiotest"; only the former asks for a
            // reference file.
            EXPECT_EQ(g_d.aiRef, c.op[2] == 'S' ? "/tmp/audio_ref.pcm" : "-");
        }
    }
}

TEST_F(IsapiOps, CapturesReplaceTheirOwnKindOnly) {
    Answer raw = Admin("POST", "/ISAPI/Debug/RawCapture");
    ASSERT_EQ(raw.code(), 200);
    std::vector<std::string> files = Files(root_("/web/var/www"));
    ASSERT_EQ(files.size(), 1u);
    std::string rawName = files[0];
    // Checks the length only, 19 characters: date, hyphen, time and extension.
    EXPECT_EQ(rawName.size(), strlen("20250101-120000.raw"));
    std::string lastYuv;
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(Admin("PUT", "/ISAPI/Debug/YUVCapture").code(), 200);
        files = Files(root_("/web/var/www"));
        // Still 2 in the second round, which shows that the new YUV file replaced the older one
        // and spared the RAW one.
        ASSERT_EQ(files.size(), 2u);  // the RAW one and the newest YUV one
        lastYuv = files[0] == rawName ? files[1] : files[0];
        // Gives the next capture a new second and so a new name; with the same name the count of 2
        // would prove nothing.
        sleep(1);
    }
    EXPECT_TRUE(ipctest::FileExists(root_("/web/var/www/" + rawName)));
    // Served only with credentials.
    Answer a = As("", "", "GET", "/" + lastYuv);
    EXPECT_EQ(a.code(), 401);
    EXPECT_TRUE(a.has("WWW-Authenticate: Digest"));
    a = Admin("GET", "/" + lastYuv);
    EXPECT_EQ(a.code(), 200);
    // Matches the default frame of g_d directly after the headers.
    EXPECT_TRUE(a.has("\r\n\r\nYUVY")) << a.raw;
}

TEST(SaveYuvImage, ChecksAndNoTruncation) {
    ipctest::TempRoot root("/dev/shm");
    std::string path = root("/f.yuv");
    char data[] = "abc";
    EXPECT_EQ(app_webs_save_yuv_image(nullptr, 3, &path[0]), -1);
    EXPECT_EQ(app_webs_save_yuv_image(data, 0, &path[0]), -1);
    EXPECT_EQ(app_webs_save_yuv_image(data, 3, nullptr), -1);
    // The three refused calls must not have created the file either.
    EXPECT_FALSE(ipctest::FileExists(path));
    std::string bad = root("/none/f.yuv");
    // The folder "none" does not exist, so the file cannot be opened and the call fails.
    EXPECT_EQ(app_webs_save_yuv_image(data, 3, &bad[0]), -1);
    ipctest::WriteFile(path, "0123456");
    EXPECT_EQ(app_webs_save_yuv_image(data, 3, &path[0]), 0);
    // Three bytes are written over the start of a seven-byte file, and the tail "3456" stays.
    EXPECT_EQ(ipctest::ReadFile(path), "abc3456");
}

}  // namespace
