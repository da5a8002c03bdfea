// What the factory test service does with a parsed request: the sixteen test items.
#include "smtd_internal.h"

#include "ipc_audio.h"
#include "ipc_board.h"
#include "ipc_comm.h"
#include "net_if.h"
#include "trace_log.h"

#include <cJSON.h>
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace {

// Carries out parsed factory test requests. A test command is marked running, stored as the
// worker's current request and acknowledged, while the item's callback is queued to run on the
// worker. A later result command for the same item reads that request back, or puts the tool's own
// verdict in it, and may queue a second callback that switches the hardware off again. The result
// file takes a separate path: it is loaded into memory by a test command and handed out in chunks
// by result commands. Rewrites of that JSON file are serialised by one mutex, as they come from
// two threads.
const char kResultFile[] = "/etc/test_result.json";
const char kAgingFile[] = "/data/aging_test";
const char kDefaultSettings[] = "/etc/default_settings.sh";
const char kLdrCover[] = "/sys/bus/iio/devices/iio:device0/in_voltage3_input";
const char kLdrNormal[] = "/sys/bus/iio/devices/iio:device0/in_voltage2_input";
const char kTfDev[] = "/dev/mmcblk0p1";
const char kTfFile[] = "/media/mmcblk0p1/testfile";
// Passed on as it stands, without Root. The microphone test names it to IPC_AI_DumpFrame and the
// speaker test names it to IPC_AO_Play.
const char kSoundFile[] = "factory_test.data";

// The two network LED lines are switched together. The two IR-cut lines are pulsed one at a time:
// A by the test callback, B by the callback after the verdict.
enum {
    GPIO_NETLED_A = 500,
    GPIO_NETLED_B = 501,
    GPIO_WHITE = 502,
    GPIO_IR = 503,
    GPIO_KEY = 504,
    GPIO_IRCUT_B = 507,
    GPIO_IRCUT_A = 508
};

// Falls back to the path as given when IPC_ROOT_Path yields nothing.
std::string Root(const char *path) {
    char buf[512];
    return IPC_ROOT_Path(path, buf, sizeof buf) ? std::string(buf) : std::string(path);
}

// Result file transfer state; server thread only.
unsigned char *g_xfer = nullptr;
// Both are 0 while g_xfer is null; during a transfer g_xferPos stays below g_xferLen, except for
// an empty file, where both are 0.
long g_xferLen = 0;
long g_xferPos = 0;
// Unlike the transfer state, this crosses threads: HandleTest sets it before it queues the light
// sensor test, and TestLdr reports it from the worker.
int g_ldrNormal = 0;

// A name fills its 12 bytes and then has no terminator ("aging_status"): the tool reads it so.
std::string EntryName(const CVX_TEST_ENTRY_S *e) {
    // The bound keeps a full 12-byte name from running on into szValue.
    return std::string(e->szName, strnlen(e->szName, SMTD_ENTRY_NAME_LEN));
}

// The name field is zeroed first, so a short name leaves no old bytes behind it; a value is cut to
// 47 characters and its terminator. The count only grows, so a caller that wants to drop the
// request's entries clears the record first.
void SetEntry(CVX_TEST_DATA_S *d, int i, const char *name, const char *value) {
    memset(d->astEntry[i].szName, 0, SMTD_ENTRY_NAME_LEN);
    memcpy(d->astEntry[i].szName, name, strnlen(name, SMTD_ENTRY_NAME_LEN));
    snprintf(d->astEntry[i].szValue, SMTD_ENTRY_VALUE_LEN, "%s", value);
    if (d->s32Count < i + 1)
        d->s32Count = i + 1;
}

// Reads at most len - 1 bytes, which leaves room for the terminator. A shorter file is no error,
// but a read error is, and then out is not terminated.
int ReadNode(const char *path, char *out, int len) {
    std::string p = Root(path);
    FILE *fp = fopen(p.c_str(), "re");
    if (!fp) {
        TRACE_LOG(TRACE_LEVEL_E, "open %s fail!\n", path);
        return -1;
    }
    size_t n = fread(out, 1, (size_t)len - 1, fp);
    int err = ferror(fp);
    fclose(fp);
    if (err) {
        TRACE_LOG(TRACE_LEVEL_E, "read %s fail\n", path);
        return -1;
    }
    out[n] = '\0';
    return 0;
}

int WriteNode(const char *path, const char *text) {
    std::string p = Root(path);
    FILE *fp = fopen(p.c_str(), "we");
    if (!fp) {
        TRACE_LOG(TRACE_LEVEL_E, "open %s fail!\n", path);
        return -1;
    }
    int ok = fputs(text, fp) >= 0;
    // The text is buffered, so a device node may refuse it only when fclose flushes it; the write
    // counts as done only if both calls succeed.
    ok = (fclose(fp) == 0) && ok;
    return ok ? 0 : -1;
}

// Leaves *value alone when the node cannot be read. Text that does not start with a number gives
// 0.
int ReadNumber(const char *path, int *value) {
    char buf[32];
    if (ReadNode(path, buf, sizeof buf) != 0)
        return -1;
    *value = atoi(buf);
    return 0;
}

bool FileExists(const char *path) {
    struct stat st;
    return stat(Root(path).c_str(), &st) == 0;
}

// Only the listed key names reach the key store. The steps must run in this order: attach, select
// the name, then read the value; the first failure ends the chain and leaves out unchanged.
int ReadDeviceKey(const char *name, char *out, int len) {
    static const char *const kKeys[] = {"usid", "mac",       "user_pwd",  "ctei",
                                        "cmei", "login_key", "encry_key", "factory_enable"};
    bool ok = false;
    for (const char *k : kKeys)
        ok = ok || strcmp(k, name) == 0;
    if (!ok || len <= 0)
        return -1;
    char buf[256];
    if (WriteNode("/sys/class/vornlocks/attach", "1") != 0 ||
        WriteNode("/sys/class/vornlocks/name", name) != 0 ||
        ReadNode("/sys/class/vornlocks/read", buf, sizeof buf) != 0)
        return -1;
    snprintf(out, (size_t)len, "%s", buf);
    return 0;
}

void CvxGetDevInfo(const char *name, char *value, int len) {
    printf("CvxGetDevInfo : %s\n", name);
    char usid[256] = "", mac[256] = "";
    bool haveUsid = strcmp(name, "Model") != 0 && ReadDeviceKey("usid", usid, sizeof usid) == 0;
    bool haveMac = ReadDeviceKey("mac", mac, sizeof mac) == 0;
    const char *v = haveMac ? mac : haveUsid ? usid : "";
    // 47 characters and the terminator fill a 48-byte entry value exactly.
    snprintf(value, (size_t)len, "%.47s", v);
}

// The server thread (verdicts) and the worker (device information) both rewrite the result file.
std::mutex g_resultLock;

// Reads the whole result file as a JSON document, or NULL.
cJSON *LoadResults() {
    FILE *fp = fopen(Root(kResultFile).c_str(), "rbe");
    if (!fp)
        return nullptr;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0)
        text.append(buf, n);
    fclose(fp);
    cJSON *root = cJSON_Parse(text.c_str());
    // Both sections must be there, so callers can look inside them without testing for NULL again.
    // The caller holds g_resultLock until any rewrite is done, and deletes the returned tree.
    if (root && (!cJSON_GetObjectItem(root, "test_result") || !cJSON_GetObjectItem(root, "devinfo"))) {
        cJSON_Delete(root);
        return nullptr;
    }
    return root;
}

// The tree stays the caller's. If it cannot be printed, the file on disk is left as it was.
void SaveResults(cJSON *root) {
    char *text = cJSON_Print(root);
    if (!text) {
        printf("strin is fail.\n");
        return;
    }
    printf("%s\n", text);
    // Replaced whole, so a power cut never leaves half a result file.
    if (ipc::ReplaceFile(Root(kResultFile), text, strlen(text), 0644) == ipc::ReplaceResult::OpenFailed)
        printf("fp is NULL.\n");
    free(text);
}

void SetDevInfo(const char *name, const char *value) {
    std::lock_guard<std::mutex> lock(g_resultLock);
    cJSON *root = LoadResults();
    if (!root)
        return;
    cJSON *devinfo = cJSON_GetObjectItem(root, "devinfo");
    // Only names already listed under "devinfo" are updated; an unknown name leads to no write, so
    // a request cannot add members to the file.
    if (cJSON_GetObjectItem(devinfo, name)) {
        cJSON_ReplaceItemInObject(devinfo, name, cJSON_CreateString(value));
        SaveResults(root);
    }
    cJSON_Delete(root);
}

// ---- test callbacks (worker thread, worker mutex held) ----

void TestDevInfo(TestWorker *w) {
    CVX_TEST_REQ_S *r = w->pstReq;
    for (int i = 0; i < r->data.s32Count && i < SMTD_ENTRY_COUNT; i++) {
        CVX_TEST_ENTRY_S *e = &r->data.astEntry[i];
        std::string name = EntryName(e);
        CvxGetDevInfo(name.c_str(), e->szValue, SMTD_ENTRY_VALUE_LEN);
        SetDevInfo(name.c_str(), e->szValue);
        printf("Get Device name[%d]: %s\n", i, name.c_str());
        printf("Get Device value[%d]: %s\n", i, e->szValue);
    }
    r->result = SMTD_RESULT_PASS;
}

void TestUrl(TestWorker *w) {
    CVX_TEST_REQ_S *r = w->pstReq;
    char ip[32] = "";
    if (get_ip_addr("eth0", ip) != 0)
        ip[0] = '\0';
    char url[SMTD_ENTRY_VALUE_LEN];
    // With the address cut to 20 characters the URL is at most 7 + 20 + 8 = 35 long, which fits
    // the entry. Without an address the host part is empty.
    snprintf(url, sizeof url, "rtsp://%.20s/stream0", ip);
    memset(&r->data, 0, sizeof r->data);
    SetEntry(&r->data, 0, "urlpath", url);
    r->result = SMTD_RESULT_PASS;
}

// A negative gpio2 means there is no second line. Only a failed switch-on sets FAIL: switching off
// happens after the verdict has been given, and must not overwrite it.
void SetLight(TestWorker *w, int gpio, int gpio2, int value) {
    int rc = IPC_COMM_GpioSetValue(gpio, value);
    if (gpio2 >= 0 && IPC_COMM_GpioSetValue(gpio2, value) != 0)
        rc = -1;
    if (rc != 0 && value)
        w->pstReq->result = SMTD_RESULT_FAIL;
}

// Blocks the calling thread for 400 ms, then returns the line to 0 whatever the first call gave.
void Pulse(int gpio) {
    IPC_COMM_GpioSetValue(gpio, 1);
    usleep(400 * 1000);
    IPC_COMM_GpioSetValue(gpio, 0);
}

void TestWhiteOn(TestWorker *w) {
    SetLight(w, GPIO_WHITE, -1, 1);
}
void TestWhiteOff(TestWorker *w) {
    SetLight(w, GPIO_WHITE, -1, 0);
}
void TestIrOn(TestWorker *w) {
    SetLight(w, GPIO_IR, -1, 1);
}
void TestIrOff(TestWorker *w) {
    SetLight(w, GPIO_IR, -1, 0);
}
void TestNetLedOn(TestWorker *w) {
    SetLight(w, GPIO_NETLED_A, GPIO_NETLED_B, 1);
}
void TestNetLedOff(TestWorker *w) {
    SetLight(w, GPIO_NETLED_A, GPIO_NETLED_B, 0);
}
void TestIrCutA(TestWorker *) {
    Pulse(GPIO_IRCUT_A);
}
void TestIrCutB(TestWorker *) {
    Pulse(GPIO_IRCUT_B);
}

// Sets a result only on failure. Otherwise the request stays RUNNING until the tool sends its
// verdict, as for the other items of type 4.
void TestSpeaker(TestWorker *w) {
    IPC_AO_PLAY_S play;
    memset(&play, 0, sizeof play);
    play.u32Mode = IPC_AO_PLAY_MODE_FILE;
    play.u32Format = IPC_AO_FORMAT_PCM;
    play.u32SampleRate = 1;
    play.u32Reserved0 = 1;
    play.u32Reserved1 = 1;
    snprintf(play.szFilePath, sizeof play.szFilePath, "%s", kSoundFile);
    if (IPC_AO_Play(&play) != 0)
        w->pstReq->result = SMTD_RESULT_FAIL;
    sleep(1);
}

void TestMic(TestWorker *w) {
    if (IPC_AI_DumpFrame(100, kSoundFile, nullptr) != 0)
        w->pstReq->result = SMTD_RESULT_FAIL;
}

// Looks once at the start and then every 500 ms. With the table's timeout2 of 12 that is 12 looks
// and 11 waits, so it gives up after about 5.5 seconds.
void TestKey(TestWorker *w) {
    CVX_TEST_REQ_S *r = w->pstReq;
    int polls = r->timeout2 > 0 ? r->timeout2 : 1;
    for (int i = 0; i < polls; i++) {
        if (i > 0)
            usleep(500 * 1000);
        if (IPC_COMM_GpioGetValue(GPIO_KEY) == 1) {
            r->result = SMTD_RESULT_PASS;
            return;
        }
    }
    r->result = SMTD_RESULT_TIMEOUT;
}

// The card's partition node is enough for a pass; only without it is a test file written. The
// result of fclose counts too, because the few bytes may not leave the buffer before then.
void CvxTestTF(TestWorker *w) {
    if (FileExists(kTfDev)) {
        w->pstReq->result = SMTD_RESULT_PASS;
        return;
    }
    FILE *fp = fopen(Root(kTfFile).c_str(), "we");
    if (!fp) {
        TRACE_LOG(TRACE_LEVEL_E, "open %s fail!\n", kTfFile);
        w->pstReq->result = SMTD_RESULT_FAIL;
        return;
    }
    static const char text[] = "tf test";
    bool ok = fwrite(text, 1, sizeof text - 1, fp) == sizeof text - 1;
    ok = (fclose(fp) == 0) && ok;
    if (!ok)
        TRACE_LOG(TRACE_LEVEL_E, "write %s fail!\n", kTfFile);
    w->pstReq->result = ok ? SMTD_RESULT_PASS : SMTD_RESULT_FAIL;
}

void TestLdr(TestWorker *w) {
    CVX_TEST_REQ_S *r = w->pstReq;
    memset(&r->data, 0, sizeof r->data);
    // Ten readings for each unit of timeout2, 100 ms apart, and never fewer than 10. The table's 8
    // gives 80 readings in about 7.9 seconds.
    int polls = r->timeout2 * 10 > 10 ? r->timeout2 * 10 : 10;
    int value = 0;
    bool covered = false;
    for (int i = 0; i < polls; i++) {
        if (i > 0)
            usleep(100 * 1000);
        ReadNumber(kLdrCover, &value);
        // A reading of 70 or less counts as covered and ends the polling.
        if (value <= 70) {
            covered = true;
            break;
        }
    }
    char text[SMTD_ENTRY_VALUE_LEN];
    snprintf(text, sizeof text, "%dohm", g_ldrNormal);
    SetEntry(&r->data, 0, "normal", text);
    // Without a covered reading, text still holds the normal value, and that is sent in the second
    // entry.
    if (covered)
        snprintf(text, sizeof text, "%dohm", value);
    SetEntry(&r->data, 1, "cover", text);
    r->result = covered ? SMTD_RESULT_PASS : SMTD_RESULT_TIMEOUT;
}

// An empty string also gives true; TestOpenAging then gets 0 minutes from atol.
bool AllDigits(const char *s) {
    for (; *s; s++)
        if (!isdigit((unsigned char)*s))
            return false;
    return true;
}

// Every entry must be named "agingtime", or the test fails and no marker is written. The value is
// in minutes and the marker holds seconds: "90" becomes 5400. With no entry, or a value that is
// not all digits, the default of 14400 seconds (4 hours) stands.
void TestOpenAging(TestWorker *w) {
    CVX_TEST_REQ_S *r = w->pstReq;
    long seconds = 14400;
    for (int i = 0; i < r->data.s32Count; i++) {
        const CVX_TEST_ENTRY_S *e = &r->data.astEntry[i];
        printf("Get anging time name[%d]: %s\n", i, EntryName(e).c_str());
        printf("Get anging time value[%d]: %s\n", i, e->szValue);
        if (EntryName(e) != "agingtime") {
            r->result = SMTD_RESULT_FAIL;
            return;
        }
        // Up to 47 digits: clamp rather than overflow.
        if (AllDigits(e->szValue)) {
            // The length decides, not the value, so seven digits with leading zeros are clamped as
            // well. The largest result, 999999 * 60 = 59999940, fits even a 32-bit long.
            long minutes = strlen(e->szValue) > 6 ? 999999 : atol(e->szValue);
            seconds = minutes * 60;
        }
    }
    // The marker is written directly: no shell sees text from the packet.
    char text[32];
    snprintf(text, sizeof text, "%ld\n", seconds);
    r->result = WriteNode(kAgingFile, text) == 0 ? SMTD_RESULT_PASS : SMTD_RESULT_FAIL;
}

// Passes also when there was no marker to remove.
void TestCloseAging(TestWorker *w) {
    unlink(Root(kAgingFile).c_str());
    w->pstReq->result = SMTD_RESULT_PASS;
}

void TestAgingStatus(TestWorker *w) {
    CVX_TEST_REQ_S *r = w->pstReq;
    memset(&r->data, 0, sizeof r->data);
    SetEntry(&r->data, 0, "aging_status", FileExists(kAgingFile) ? "1" : "0");
    r->result = SMTD_RESULT_PASS;
}

// The type and both timeouts are copied into the reply. Type 4 also steers HandleResult: the
// verdict then comes from the tool's packet, not from the callback. A null callback means there is
// nothing to run.
struct ItemInfo {
    int type, timeout, timeout2;
    TestCallback test;  // run on the worker by CMD_TEST
    TestCallback post;  // run on the worker by CMD_RESULT
};
// Indexed by item number - 1.
const ItemInfo kItems[ITEM_COUNT] = {
    {1, 2, 2, TestDevInfo, nullptr},      {1, 2, 2, TestUrl, nullptr},
    {4, 2, 2, TestWhiteOn, TestWhiteOff}, {4, 2, 2, TestIrOn, TestIrOff},
    {4, 2, 2, TestIrCutA, TestIrCutB},    {4, 2, 2, TestNetLedOn, TestNetLedOff},
    {4, 3, 3, TestSpeaker, nullptr},      {4, 5, 5, TestMic, nullptr},
    {3, 6, 12, TestKey, nullptr},         {3, 2, 2, CvxTestTF, nullptr},
    {3, 8, 8, TestLdr, nullptr},          {5, 0, 0, nullptr, nullptr},
    {1, 2, 2, nullptr, nullptr},          {2, 2, 2, TestOpenAging, nullptr},
    {2, 2, 2, TestCloseAging, nullptr},   {3, 2, 2, TestAgingStatus, nullptr}};

void FreeTransfer() {
    free(g_xfer);
    g_xfer = nullptr;
    g_xferLen = g_xferPos = 0;
}

// Loads the whole file at once, so a rewrite during the transfer cannot mix two versions. If the
// file is missing or memory runs out, ans keeps the RUNNING state and zero length that HandleTest
// gave it; a failed read sets FAIL.
void HandleGetResultStart(CVX_TEST_REQ_S *ans) {
    std::string path = Root(kResultFile);
    if (!FileExists(kResultFile))
        return;
    FreeTransfer();
    FILE *fp = fopen(path.c_str(), "rbe");
    if (!fp) {
        printf("Invalid config path.\n");
        return;
    }
    long len = -1;
    if (fseek(fp, 0, SEEK_END) == 0)
        len = ftell(fp);
    rewind(fp);
    if (len < 0) {
        fclose(fp);
        printf("Failed to read the config file.\n");
        ans->result = SMTD_RESULT_FAIL;
        ans->total_length = 0;
        return;
    }
    // The extra byte keeps the size above zero for an empty file, so a null g_xfer can stand for
    // "no transfer".
    g_xfer = static_cast<unsigned char *>(malloc((size_t)len + 1));
    if (!g_xfer) {
        fclose(fp);
        printf("No enough memory.\n");
        return;
    }
    size_t n = fread(g_xfer, 1, (size_t)len, fp);
    fclose(fp);
    if ((long)n != len) {
        printf("Failed to read the config file.\n");
        FreeTransfer();
        ans->result = SMTD_RESULT_FAIL;
        ans->total_length = 0;
        return;
    }
    g_xferLen = len;
    g_xferPos = 0;
    ans->result = SMTD_RESULT_PASS;
    ans->total_length = (int32_t)len;
}

// The next chunk into req's data. After the last chunk the data goes out empty.
void HandleSendResultFile(CVX_TEST_REQ_S *req) {
    memset(&req->data, 0, sizeof req->data);
    if (g_xfer) {
        long n = g_xferLen - g_xferPos;
        if (n > SMTD_DATA_LEN)
            n = SMTD_DATA_LEN;
        // The file bytes cover the whole data record, its count field included: 4 + 4 * 60 = 244
        // bytes, the same as SMTD_DATA_LEN. A 600-byte file goes out as 244, 244 and 112 bytes,
        // and the tool can tell the end from the total_length it got at the start.
        memcpy(&req->data, g_xfer + g_xferPos, (size_t)n);
        g_xferPos += n;
        if (g_xferPos >= g_xferLen)
            FreeTransfer();
    }
    req->result = SMTD_RESULT_PASS;
}

int Answer(FactoryTestClient *c, const CVX_TEST_REQ_S *req) {
    unsigned char pkt[SMTD_PACKET_LEN];
    if (CVX_AseemblePacket(req, pkt, sizeof pkt) != SMTD_PACKET_LEN)
        return -1;
    return SmtdClientSend(c, pkt, sizeof pkt);
}

// Drops both the queued test and the queued follow-up callback.
void ClearQueued() {
    SmtdWorkerQueueTest(nullptr);
    SmtdWorkerQueuePost(nullptr);
}

int HandleResult(FactoryTestClient *c, const CVX_TEST_REQ_S *pkt) {
    printf("HandleClientCmd CMD_RESULT!\n");
    // Read, change and copy the request in one step: a test that finishes
    // meanwhile keeps its result.
    CVX_TEST_REQ_S cur;
    // match stays false when the packet names another item than the current request, or the exit
    // item; such a packet gets no answer and changes nothing.
    bool match = false, clear = false;
    if (!SmtdWorkerEdit([&](CVX_TEST_REQ_S &r) {
            if (r.item != pkt->item || r.item == ITEM_EXIT)
                return;
            match = true;
            if (r.type == 4) {
                r.result = pkt->result;
                clear = true;
            } else if (r.result != SMTD_RESULT_RUNNING) {
                clear = true;
            }
            if (r.item == ITEM_GET_RESULT)
                HandleSendResultFile(&r);
            cur = r;
        }) ||
        !match)
        return -1;
    // Must come before the follow-up callback is queued below, as it would remove that one too.
    if (clear)
        ClearQueued();
    int cmd;
    // The items judged by the tool are only acknowledged; the others send back a result of their
    // own.
    switch (cur.item) {
        case ITEM_WHITELIGHT:
        case ITEM_IRLIGHT:
        case ITEM_IRCUT:
        case ITEM_NETLED:
        case ITEM_SPEAKER:
        case ITEM_MIC:
            cmd = CMD_OKAY;
            break;
        default:
            cmd = CMD_RESULT;
            break;
    }
    if (kItems[cur.item - 1].post)
        SmtdWorkerQueuePost(kItems[cur.item - 1].post);
    cur.command = cmd;
    printf("HandleClientCmd send command: %d!\n", cmd);
    return Answer(c, &cur) == 0 ? 0 : -1;
}

int HandleTest(FactoryTestClient *c, CVX_TEST_REQ_S *req) {
    printf("HandleClientCmd CMD_TEST!\n");
    // A new test replaces whatever was still queued for the one before.
    ClearQueued();
    const ItemInfo &info = kItems[req->item - 1];
    req->command = CMD_OKAY;
    req->result = SMTD_RESULT_RUNNING;
    req->type = info.type;
    req->timeout = info.timeout;
    req->timeout2 = info.timeout2;
    req->total_length = 0;
    if (req->item == ITEM_EXIT) {
        // The reply goes out before the script runs, so the tool does not wait for it. The
        // script's exit code is only logged, and this path alone returns 1.
        Answer(c, req);
        char script[512];
        const char *argv[] = {"/bin/sh", IPC_ROOT_Path(kDefaultSettings, script, sizeof script), nullptr};
        if (argv[1]) {
            TRACE_LOG(TRACE_LEVEL_D, "Cmd: sh %s", argv[1]);
            int rc = IPC_RUN_Exec(argv);
            if (rc != 0)
                TRACE_LOG(TRACE_LEVEL_E, "run %s fail, script exit code: %d\n", kDefaultSettings, rc);
        }
        return 1;
    }
    if (req->item == ITEM_GET_RESULT) {
        printf("ITEM_GET_RESULT!\n");
        HandleGetResultStart(req);
        // Stored after the file is loaded, so the request holds the final result and total_length.
        // No callback is queued: the chunks are served by HandleResult.
        SmtdWorkerSetRequest(req);
        printf("HandleClientCmd send OKAY command!\n");
        return Answer(c, req) == 0 ? 0 : -1;
    }
    if (req->item == ITEM_LDR) {
        int normal = 0;
        // The uncovered level is read now, before the worker starts to poll for the covered one.
        ReadNumber(kLdrNormal, &normal);
        g_ldrNormal = normal;
        for (int i = 0; i < req->data.s32Count; i++) {
            if (EntryName(&req->data.astEntry[i]) == "timeout") {
                int t = atoi(req->data.astEntry[i].szValue);
                // The polling bound comes from the tool: keep it within what the wire can carry.
                t = t < 0 ? 0 : t > 255 ? 255 : t;
                // Replaces both values from the table. "300" is cut to 255, which lets TestLdr
                // take up to 2550 readings.
                req->timeout = req->timeout2 = t;
            }
        }
    }
    // The request must be in place before its callback is queued, because the callback takes its
    // entries and timeouts from the worker's request.
    SmtdWorkerSetRequest(req);
    SmtdWorkerQueueTest(kItems[req->item - 1].test);
    printf("HandleClientCmd send OKAY command!\n");
    return Answer(c, req) == 0 ? 0 : -1;
}

}  // namespace

// Updates the first entry with this name and stops. An entry without a name ends the search, while
// a name that is not a string is passed over; with no match the file is not rewritten.
void SmtdMarkPassed(const char *pszItem) {
    std::lock_guard<std::mutex> lock(g_resultLock);
    cJSON *root = LoadResults();
    if (!root)
        return;
    cJSON *list = cJSON_GetObjectItem(root, "test_result");
    int n = cJSON_GetArraySize(list);
    for (int i = 0; i < n; i++) {
        cJSON *el = cJSON_GetArrayItem(list, i);
        cJSON *name = cJSON_GetObjectItem(el, "name");
        if (!name)
            break;
        if (cJSON_IsString(name) && strcmp(name->valuestring, pszItem) == 0) {
            // Replacing an absent member would not add it, so the two cases are handled apart,
            // here and for "info".
            if (cJSON_GetObjectItem(el, "result"))
                cJSON_ReplaceItemInObject(el, "result", cJSON_CreateNumber(1));
            else
                cJSON_AddNumberToObject(el, "result", 1);
            if (cJSON_GetObjectItem(el, "info"))
                cJSON_ReplaceItemInObject(el, "info", cJSON_CreateString("Success"));
            else
                cJSON_AddStringToObject(el, "info", "Success");
            SaveResults(root);
            break;
        }
    }
    cJSON_Delete(root);
}

// Returns 0 when the packet was dealt with or needs no answer, 1 after the exit item, and -1 when
// it was rejected or the reply failed.
int HandleClientCmd(FactoryTestClient *pstClient, const unsigned char *pu8Buf, int s32Len) {
    if (!SmtdWorker())
        return -1;
    if (s32Len < SMTD_HEADER_LEN) {
        printf("size: %d error!\n", s32Len);
        return -1;
    }
    CVX_TEST_REQ_S req;
    if (CVX_ParsePacket(pu8Buf, s32Len, &req) != 0) {
        printf("Cvx_ParsePacket error!\n");
        return -1;
    }
    // Acknowledgements from the tool need no reply and leave the current request alone.
    if (req.command == CMD_OKAY || req.command == CMD_NOACTION)
        return 0;
    if (req.command == CMD_TEST)
        return HandleTest(pstClient, &req);
    return HandleResult(pstClient, &req);
}
