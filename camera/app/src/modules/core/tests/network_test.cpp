// Network management in this process on the simulated board: QR payloads
// through the decoder and the parser, the "wifi.conf" reader, the refresh
// callbacks, and the set-up threads with shortened waits and a snapshot call
// that hands out prepared pictures.
#include "ipc_cfg.h"
#include "ipc_cfg_param.h"
#include "ipc_network.h"
#include "ipc_prompt.h"
#include "net_if.h"
#include "net_wifi.h"

#include "net_test_util.h"
#include "network_test_util.h"
#include "test_support.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

using ipctest::ReadFile;
using ipctest::WriteFile;
using nettest::CountCalls;
using nettest::WaitFor;
using nettest::WaitForCall;

namespace {

// Runs the Wi-Fi set-up code on known input and checks what it returns, stores, logs and runs. The
// parsing tests call the QR decoder, the JSON parser and the card-file reader directly and compare
// return codes and output buffers with tables. The module tests put hooks in place of camera, card
// and prompt player; these share globals with the test body, which starts the module and waits for
// its threads to act. Results come back through the stored record, the recorded prompts and files
// under a temporary root. Hooks, player and root files must be in place before IPC_NETWORK_Init.
bool Contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

std::string Repeat(char c, size_t n) {
    return std::string(n, c);
}

// ---- QR payloads: picture -> scan_qr_code -> parse_qr_data ----

struct PayloadCase {
    const char *name;
    std::string payload;
    int rc;
    // With rc -1 all three are expected empty, even if the payload held one of them: the "no psk"
    // case carries an ssid, yet ssid must come back as "".
    const char *ssid, *psk, *wifiIp;
    const char *log;  // a line the parser logs, or ""
};

class NetworkQrPayload : public ::testing::Test {
protected:
    ipctest::TempRoot root_{"/dev/shm"};
};

TEST_F(NetworkQrPayload, EachPayloadDecodesAndParsesAsTheTableSays) {
    const std::string good = R"({"ssid":"corvane-lab","psk":"secret123","wifiip":"192.168.5.21"})";
    // In the "300 characters" case 29 bytes come before the psk text, which runs for 262, so a cut
    // at byte 255 falls inside it and loses the closing quote and brace. The case "long values cut
    // to 31" has to stay under 255 bytes in all, or it would fail as JSON before any value is cut.
    const PayloadCase cases[] = {
        {"good", good, 0, "corvane-lab", "secret123", "192.168.5.21", ""},
        {"no psk", R"({"ssid":"corvane-lab","wifiip":"192.168.5.21"})", -1, "", "", "",
         "JSON Get wifi psk error\n"},
        {"no ssid", R"({"psk":"secret123"})", -1, "", "", "", "JSON Get wifi ssid error\n"},
        {"no wifiip", R"({"ssid":"corvane-lab","psk":"secret123"})", 0, "corvane-lab", "secret123", "",
         "JSON Get wifiip error\n"},
        {"non-JSON", "WIFI:S:corvane-lab;T:WPA;P:secret123;;", -1, "", "", "", "JSON Parse error\n"},
        // Cut to 255 bytes the object is no longer JSON.
        {"300 characters", R"({"ssid":"corvane-lab","psk":")" + Repeat('p', 262) + R"(","wifiip":"1.2.3.4"})",
         -1, "", "", "", "JSON Parse error\n"},
        {"upper-case keys", R"({"SSID":"corvane-lab","Psk":"secret123","WIFIIP":"192.168.5.21"})", 0,
         "corvane-lab", "secret123", "192.168.5.21", ""},
        {"6-character wifiip", R"({"ssid":"corvane-lab","psk":"secret123","wifiip":"1.2.34"})", 0,
         "corvane-lab", "secret123", "1.2.34", ""},
        {"wrong types", R"({"ssid":7,"psk":"secret123"})", -1, "", "", "", "JSON Get wifi ssid error\n"},
        {"long values cut to 31",
         R"({"ssid":")" + Repeat('s', 40) + R"(","psk":")" + Repeat('k', 40) + R"("})", 0,
         "sssssssssssssssssssssssssssssss", "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk", "", ""},
    };
    ipctest::MakeDirs(root_("/tmp"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(nwtest::MakeQrJpeg(root_("/tmp/code.jpg"), {c.payload}));
        char payload[IPC_NETWORK_QR_PAYLOAD_LEN];
        // Filled with x so that the terminating NUL has to come from scan_qr_code and not from a
        // stack that happens to be zero.
        memset(payload, 'x', sizeof payload);
        // The path is passed without the root although the picture was written under root_, so the
        // lookup under the root is tested as well.
        ASSERT_EQ(scan_qr_code("/tmp/code.jpg", payload), 0);
        // For payloads of up to 255 bytes substr returns the whole text, so one comparison covers
        // both the exact and the cut case.
        EXPECT_EQ(std::string(payload), c.payload.substr(0, 255));
        char ssid[IPC_NETWORK_TEXT_LEN], psk[IPC_NETWORK_TEXT_LEN], ip[IPC_NETWORK_TEXT_LEN];
        ipctest::StdoutCapture out;
        EXPECT_EQ(parse_qr_data(payload, ssid, psk, ip), c.rc);
        std::string log = out.Take();
        EXPECT_STREQ(ssid, c.ssid);
        EXPECT_STREQ(psk, c.psk);
        EXPECT_STREQ(ip, c.wifiIp);
        if (*c.log) {
            EXPECT_TRUE(Contains(log, c.log)) << log;
        }
        // Checked for every case, the failing ones too: the non-JSON payload contains the
        // passphrase, so an error path that echoed its input would show up here.
        EXPECT_FALSE(Contains(log, "secret123")) << "the passphrase is never logged";
    }
}

// Which of two codes comes first is up to zbar, so the expected text is taken from zbarimg at run
// time and not assumed to be the left one.
TEST_F(NetworkQrPayload, TwoCodesGiveTheFirstZbarReports) {
    ipctest::MakeDirs(root_("/tmp"));
    ASSERT_TRUE(nwtest::MakeQrJpeg(root_("/tmp/two.jpg"), {R"({"ssid":"left","psk":"secret123"})",
                                                           R"({"ssid":"right","psk":"secret123"})"}));
    std::string first =
        ipctest::Shell("zbarimg -q --raw " + root_("/tmp/two.jpg") + " 2>/dev/null | head -n 1");
    ASSERT_FALSE(first.empty());
    char payload[IPC_NETWORK_QR_PAYLOAD_LEN];
    ASSERT_EQ(scan_qr_code("/tmp/two.jpg", payload), 0);
    // zbarimg --raw ends each result with a newline and head keeps it, hence the one added to the
    // payload.
    EXPECT_EQ(std::string(payload) + "\n", first);
}

TEST_F(NetworkQrPayload, PicturesWithoutACodeOrNotJpegGiveMinusOne) {
    ipctest::MakeDirs(root_("/tmp"));
    ASSERT_TRUE(nwtest::MakeQrJpeg(root_("/tmp/none.jpg"), {}));
    WriteFile(root_("/tmp/junk.jpg"), "\xff\xd8\xff\xe0 not a jpeg at all");
    std::string jpeg = ReadFile(root_("/tmp/none.jpg"));
    // A third of a real JPEG keeps a valid start, so this fails later in decoding than the junk
    // file, which has only a few plausible leading bytes.
    WriteFile(root_("/tmp/cut.jpg"), jpeg.substr(0, jpeg.size() / 3));
    char payload[IPC_NETWORK_QR_PAYLOAD_LEN];
    for (const char *path : {"/tmp/none.jpg", "/tmp/junk.jpg", "/tmp/cut.jpg", "/tmp/missing.jpg"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(scan_qr_code(path, payload), -1);
        // A failed scan must still leave an empty, terminated string, so a caller that goes on to
        // read the buffer finds no leftovers.
        EXPECT_STREQ(payload, "");
    }
    // One buffer can serve as all three outputs here because only the return code for a null
    // payload is checked.
    EXPECT_EQ(parse_qr_data(nullptr, payload, payload, payload), -1);
}

// ---- "wifi.conf" ----

struct ConfCase {
    const char *name;
    std::string text;
    int rc;
    // Unlike the JSON parser, the reader keeps what it found when it returns -1: without an ssid
    // line, psk and wifiip are still expected to be filled.
    const char *ssid, *psk, *wifiIp;
};

TEST(NetworkWifiConf, LinesAreReadAsTheCardFileRulesSay) {
    // The explicit lengths keep the NUL bytes inside the strings, where a plain literal would end
    // at the first one. In "NUL bytes" the 25 bytes stop after "ret", so the last line has no
    // newline; its value ends at the embedded NUL and gives "sec".
    const ConfCase cases[] = {
        {"three lines", "ssid=corvane-lab\npsk=secret123\nwifiip=192.168.5.21\n", 0, "corvane-lab",
         "secret123", "192.168.5.21"},
        {"CR LF and no final newline", "ssid=corvane-lab\r\npsk=secret123\r\nwifiip=10.0.0.9", 0,
         "corvane-lab", "secret123", "10.0.0.9"},
        {"caret ends a value", "ssid=corvane-lab^junk\npsk=secret123^\n", 0, "corvane-lab", "secret123", ""},
        {"no ssid line", "psk=secret123\nwifiip=192.168.5.21\n", -1, "", "secret123", "192.168.5.21"},
        {"key not at the line start", " ssid=corvane-lab\nmy psk=x\n", -1, "", "", ""},
        // A line naming ssid is never a psk line.
        {"psk after ssid on a line", "ssid=net psk=secret\n", 0, "net psk=secret", "", ""},
        {"values cut to 31", "ssid=" + Repeat('s', 60) + "\npsk=" + Repeat('k', 60) + "\n", 0,
         "sssssssssssssssssssssssssssssss", "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk", ""},
        {"empty ssid", "ssid=\npsk=secret123\n", -1, "", "secret123", ""},
        {"NUL bytes", std::string("ssid=corv\0ane\npsk=sec\0ret\n", 25), 0, "corv", "sec", ""},
        {"binary", std::string("\x00\xff\xfe\x01ssid=\x80\x81\n", 11), -1, "", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // fmemopen is given the exact size, so embedded NULs reach the reader as data. The
        // const_cast is needed for its void pointer parameter; mode "r" does not write to the
        // text.
        FILE *fp = fmemopen(const_cast<char *>(c.text.data()), c.text.size(), "r");
        ASSERT_NE(fp, nullptr);
        char ssid[IPC_NETWORK_TEXT_LEN], psk[IPC_NETWORK_TEXT_LEN], ip[IPC_NETWORK_TEXT_LEN];
        EXPECT_EQ(IPC_NETWORK_ReadWifiConf(fp, ssid, psk, ip), c.rc);
        fclose(fp);
        EXPECT_STREQ(ssid, c.ssid);
        EXPECT_STREQ(psk, c.psk);
        EXPECT_STREQ(ip, c.wifiIp);
    }
}

TEST(NetworkWifiConf, AFileOfMegabytesIsReadOnlyAsFarAsTheBound) {
    // The only ssid line comes after 4 MiB of one unbroken line, so a reader without a bound would
    // find "late" and return 0.
    std::string text = Repeat('#', 4 << 20) + "\nssid=late\n";
    FILE *fp = fmemopen(text.data(), text.size(), "r");
    ASSERT_NE(fp, nullptr);
    char ssid[IPC_NETWORK_TEXT_LEN], psk[IPC_NETWORK_TEXT_LEN], ip[IPC_NETWORK_TEXT_LEN];
    EXPECT_EQ(IPC_NETWORK_ReadWifiConf(fp, ssid, psk, ip), -1);
    // The position must stay below 1 MiB (1048576 bytes), which shows that reading stopped early
    // and did not merely miss the ssid.
    EXPECT_LT(ftell(fp), 1L << 20);
    fclose(fp);
}

// ---- the module ----

std::mutex g_mutex;
// The hooks are plain functions with no object to hold state, so their state is global. The mutex
// guards this list and g_picture, since the module calls the hooks while the test body reads or
// changes both.
std::vector<std::string> g_prompts;
std::string g_picture;  // host path of what the camera sees; empty: no picture
std::atomic<int> g_snaps{0};
std::atomic<bool> g_disk{false};

// Takes the place of the prompt player: it keeps the path and reports success at once, so no test
// depends on how long a sound lasts.
int RecordPrompt(const char *path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_prompts.push_back(path);
    return 0;
}

// Returns a copy made under the lock, so a test can compare or walk the list while further prompts
// are being added.
std::vector<std::string> Prompts() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_prompts;
}

int FakeCapture(int sns, void *user, IPC_NETWORK_SNAP_CB cb) {
    // Counted before anything can fail, so failed snapshots count too; the test that uses up all
    // attempts relies on this.
    ++g_snaps;
    std::string picture;
    {
        // The lock covers only the copy of the path. Reading the file and running the callback
        // happen outside it, so a slow decode does not block Show or Prompts.
        std::lock_guard<std::mutex> lock(g_mutex);
        picture = g_picture;
    }
    if (sns != 0 || picture.empty())
        return -1;
    std::string jpeg = ReadFile(picture);
    // The bytes belong to the local string and are gone once this returns, so the callback has to
    // finish with them before it does. Its result becomes the result of the snapshot.
    return cb(reinterpret_cast<const unsigned char *>(jpeg.data()), static_cast<unsigned>(jpeg.size()), user);
}

int FakeDiskStatus() {
    return g_disk ? 5 : 0;
}

// Without a card dir is left untouched. The path has no root in front, and SetUp creates the
// matching directory under the root.
int FakeMountDir(char *dir) {
    if (!g_disk)
        return -1;
    strcpy(dir, "/record/sd00");
    return 0;
}

class NetworkModule : public ::testing::Test {
protected:
    void SetUp() override {
        {
            // Globals outlive a test, so whatever the previous one recorded is dropped before the
            // hooks go in.
            std::lock_guard<std::mutex> lock(g_mutex);
            g_prompts.clear();
            g_picture.clear();
        }
        g_snaps = 0;
        g_disk = false;
        // A process-wide setting that shortens the module's waits; TearDown puts it back to 1 for
        // the tests that follow.
        NET_SetWaitDivisor(25);
        IPC_PROMPT_SetPlayer(RecordPrompt);
        IPC_NETWORK_HOOKS_S hooks = {FakeCapture, FakeDiskStatus, FakeMountDir};
        IPC_NETWORK_SetHooks(&hooks);
        ipctest::MakeDirs(root_("/tmp"));
        ipctest::MakeDirs(root_("/record/sd00"));
        // No cable in eth0 unless a test plugs one.
        WriteFile(root_("/var/board/net/eth0.link"), "0\n");
        // The network module is not started here: each test first arranges link, card and picture,
        // because these are looked at from IPC_NETWORK_Init on.
        ASSERT_EQ(IPC_CFG_Init(), 0);
    }
    void TearDown() override {
        // The module goes down first, while the config store and the hooks it uses still exist.
        // This also runs after tests that never called IPC_NETWORK_Init, so it has to cope with
        // that.
        IPC_NETWORK_Deinit();
        IPC_CFG_UnInit();
        IPC_NETWORK_SetHooks(nullptr);
        IPC_PROMPT_SetPlayer(nullptr);
        NET_SetWaitDivisor(1);
    }
    void Show(const std::vector<std::string> &codes) {
        // A new name for each picture, because FakeCapture reads the file outside the lock and
        // could otherwise meet one that is being rewritten.
        std::string path = root_("/shown-" + std::to_string(shown_++) + ".jpg");
        ASSERT_TRUE(nwtest::MakeQrJpeg(path, codes));
        // g_picture is switched only once the file is complete, so a snapshot gets either the old
        // picture or the new one.
        std::lock_guard<std::mutex> lock(g_mutex);
        g_picture = path;
    }
    IPC_CFG_WIFI_S StoredWifi() {
        IPC_CFG_WIFI_S w;
        // Zeroed first because the result of the read is not checked; a record that was not filled
        // then compares as empty strings.
        memset(&w, 0, sizeof w);
        IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, 2, &w);
        return w;
    }
    ipctest::TempRoot root_{"/dev/shm"};
    int shown_ = 0;
};

TEST_F(NetworkModule, QrCodeWithoutPskIsSkippedAndTheNextGoodOneIsStored) {
    ipctest::StdoutCapture out;
    Show({R"({"ssid":"corvane-lab"})"});
    ASSERT_EQ(IPC_NETWORK_Init(), 0);
    // Captures are counted as they begin, so a count of 3 means the code without psk has already
    // been taken twice and the module has gone on after it.
    ASSERT_TRUE(WaitFor([] { return g_snaps >= 3; }));
    EXPECT_STREQ(StoredWifi().szSsid, "");
    int before = IPC_NETWORK_GetQrAttempts();
    EXPECT_LT(before, IPC_NETWORK_QR_ATTEMPTS);
    Show({R"({"ssid":"corvane-lab","psk":"secret123","wifiip":"192.168.5.21"})"});
    ASSERT_TRUE(WaitFor([&] { return std::string(StoredWifi().szSsid) == "corvane-lab"; }));
    EXPECT_STREQ(StoredWifi().szPsk, "secret123");
    // The record is stored before the last prompt is played, so the list is waited for and then
    // compared in full, order included.
    EXPECT_TRUE(WaitFor([] { return Prompts().size() >= 3; }));
    EXPECT_EQ(Prompts(), (std::vector<std::string>{"/sound/make_qr_to_camera.wav", "/sound/qr_success.wav",
                                                   "/sound/wifi_conn_ok.wav"}));
    EXPECT_TRUE(Contains(ReadFile(root_(NET_WIFI_STA_CONF)), "ssid=\"corvane-lab\""));
    EXPECT_TRUE(WaitFor([&] { return ReadFile(root_("/var/board/net/wlan0.addr")) == "192.168.5.21\n"; }));
    EXPECT_FALSE(ipctest::FileExists(root_(IPC_NETWORK_QR_SNAP_FILE))) << "removed after each attempt";
    // Configured: no more snapshots.
    EXPECT_EQ(IPC_NETWORK_GetQrAttempts(), 0);
    std::string log = out.Take();
    EXPECT_TRUE(Contains(log, "JSON Get wifi psk error\n")) << log;
    EXPECT_FALSE(Contains(log, "secret123"));
}

TEST_F(NetworkModule, AttemptsRunOutAndAClearRestoresThemAndThePrompt) {
    // Snapshots that fail: every attempt is used all the same, then it idles.
    ASSERT_EQ(IPC_NETWORK_Init(), 0);
    // No picture was set, so FakeCapture returns -1 each time. The limit is long because every
    // attempt has to be used up, with the module's waits between them.
    ASSERT_TRUE(WaitFor([] { return IPC_NETWORK_GetQrAttempts() == 0; }, std::chrono::seconds(120)));
    int snaps = g_snaps;
    EXPECT_EQ(snaps, IPC_NETWORK_QR_ATTEMPTS);
    EXPECT_EQ(Prompts(), std::vector<std::string>{"/sound/make_qr_to_camera.wav"});

    // A station set meanwhile, then cleared by the reset key.
    IPC_CFG_WIFI_S w = StoredWifi();
    strcpy(w.szSsid, "corvane-lab");
    strcpy(w.szPsk, "secret123");
    // Setting the record through the config store gives the clear below something to remove.
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_NETWORK, 2, &w), 0);
    ASSERT_EQ(IPC_NETWORK_ClearWifi(), 0);
    EXPECT_STREQ(StoredWifi().szSsid, "");
    EXPECT_STREQ(StoredWifi().szPsk, "");
    // The access point has to be started again, so that the camera can be reached with no station
    // configured.
    EXPECT_TRUE(WaitForCall(root_, "hostapd -B"));
    ASSERT_TRUE(WaitFor([] { return Prompts().size() == 2; }));
    EXPECT_EQ(Prompts()[1], "/sound/make_qr_to_camera.wav");
    EXPECT_TRUE(WaitFor([&] { return g_snaps > snaps; })) << "scanning again";
    EXPECT_GT(IPC_NETWORK_GetQrAttempts(), 0);
}

TEST_F(NetworkModule, EthernetLinkOrStoredNetworkAtStartMeansNoPromptAndNoSnapshot) {
    WriteFile(root_("/var/board/net/eth0.link"), "1\n");
    ASSERT_EQ(IPC_NETWORK_Init(), 0);
    // Ten seconds of the module's waits, shortened.
    usleep(300 * 1000);
    IPC_NETWORK_Deinit();
    EXPECT_EQ(g_snaps, 0);
    EXPECT_TRUE(Prompts().empty());

    // A stored network name, no cable.
    ASSERT_EQ(IPC_NETWORK_Init(), 0);
    IPC_CFG_WIFI_S w = StoredWifi();
    strcpy(w.szSsid, "corvane-lab");
    strcpy(w.szPsk, "secret123");
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_NETWORK, 2, &w), 0);
    IPC_NETWORK_Deinit();
    WriteFile(root_("/var/board/net/eth0.link"), "0\n");
    // Cleared between the runs so that the final checks see only what the last start did.
    g_snaps = 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_prompts.clear();
    }
    ASSERT_EQ(IPC_NETWORK_Init(), 0);
    usleep(300 * 1000);
    EXPECT_EQ(g_snaps, 0);
    EXPECT_TRUE(Prompts().empty());
}

TEST_F(NetworkModule, WifiConfOnTheCardIsStoredAndAFileWithoutSsidIsReadAgain) {
    nwtest::StdoutLog out;
    // Written before g_disk is set, so the card never appears without its file.
    WriteFile(root_("/record/sd00/wifi.conf"), "psk=secret123\nwifiip=192.168.5.21\n");
    g_disk = true;
    ASSERT_EQ(IPC_NETWORK_Init(), 0);
    // The log line proves that the incomplete file has been read; replacing it earlier would leave
    // the second reading untested.
    ASSERT_TRUE(WaitFor([&] { return out.Has("has no ssid line"); }));
    EXPECT_STREQ(StoredWifi().szSsid, "");
    WriteFile(root_("/record/sd00/wifi.conf"), "ssid=corvane-lab\npsk=secret123\nwifiip=192.168.5.21\n");
    ASSERT_TRUE(WaitFor([&] { return std::string(StoredWifi().szSsid) == "corvane-lab"; }));
    EXPECT_STREQ(StoredWifi().szPsk, "secret123");
    EXPECT_TRUE(WaitFor([&] { return ReadFile(root_("/var/board/net/wlan0.addr")) == "192.168.5.21\n"; }));
    // The QR prompt may come first: the QR thread asks while the card is read.
    auto card = [] {
        std::vector<std::string> p;
        for (const auto &path : Prompts()) {
            if (path != "/sound/make_qr_to_camera.wav")
                p.push_back(path);
        }
        return p;
    };
    EXPECT_TRUE(WaitFor([&] { return card().size() >= 2; }));
    EXPECT_EQ(card(), (std::vector<std::string>{"/sound/read_tf_wifi.wav", "/sound/wifi_conn_ok.wav"}));
    // The file names a full address, so wlan0 gets that one and no DHCP client may have been run.
    EXPECT_EQ(CountCalls(root_, "udhcpc -i wlan0"), 0);
}

TEST_F(NetworkModule, ShortWifiipOnTheCardMeansDhcpAndAPskWpaRefusesIsNotStored) {
    nwtest::StdoutLog out;
    // "short" has 5 characters and a WPA passphrase needs at least 8. The reader accepts the file,
    // and the refusal comes only when the record is applied.
    WriteFile(root_("/record/sd00/wifi.conf"), "ssid=corvane-lab\npsk=short\n");
    g_disk = true;
    ASSERT_EQ(IPC_NETWORK_Init(), 0);
    ASSERT_TRUE(WaitFor([&] { return out.Has("store wifi config failed"); }));
    EXPECT_TRUE(out.Has("wifi passphrase must be empty or 8 to 63 printable characters"))
        << "the layer's refusal";
    EXPECT_STREQ(StoredWifi().szSsid, "");
    IPC_NETWORK_Deinit();

    // The reader passes "1.2.34" on as it stands; it is not a full address, so wlan0 is expected
    // to ask DHCP instead.
    WriteFile(root_("/record/sd00/wifi.conf"), "ssid=corvane-lab\npsk=secret123\nwifiip=1.2.34\n");
    ASSERT_EQ(IPC_NETWORK_Init(), 0);
    ASSERT_TRUE(WaitFor([&] { return std::string(StoredWifi().szSsid) == "corvane-lab"; }));
    EXPECT_TRUE(WaitForCall(root_, "udhcpc -i wlan0"));
}

TEST_F(NetworkModule, RefreshesApplyChangesAndAnEqualRecordGivesMinusTwo) {
    ASSERT_EQ(IPC_NETWORK_Init(), 0);
    IPC_CFG_WIFI_S w = StoredWifi();
    strcpy(w.szSsid, "corvane-lab");
    strcpy(w.szPsk, "secret123");
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_NETWORK, 2, &w), 0);
    ASSERT_TRUE(WaitForCall(root_, "wpa_supplicant"));
    // Taken after the first start, as the baseline for showing that an equal record does not start
    // the supplicant again.
    int supplicant = CountCalls(root_, "wpa_supplicant");
    // Called directly, the callback reports an equal record as -2; the same record sent through
    // IPC_CFG_SetParam on the next line comes back as 0.
    EXPECT_EQ(IPC_NETWORK_RefreshWifi(0, &w), -2);
    EXPECT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_NETWORK, 2, &w), 0) << "unchanged counts as done";
    EXPECT_EQ(CountCalls(root_, "wpa_supplicant"), supplicant);
    EXPECT_EQ(IPC_NETWORK_RefreshWifi(0, nullptr), -1);

    // A passphrase WPA cannot use is refused and the stored one stays.
    IPC_CFG_WIFI_S bad = w;
    strcpy(bad.szPsk, "short");
    EXPECT_NE(IPC_CFG_SetParam(0, IPC_CFG_PARAM_NETWORK, 2, &bad), 0);
    EXPECT_STREQ(StoredWifi().szPsk, "secret123");

    IPC_CFG_ETH_S eth;
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, 1, &eth), 0);
    // The record has just been read back unchanged, so it equals the one in use.
    EXPECT_EQ(IPC_NETWORK_RefreshEth(0, &eth), -2);
    EXPECT_EQ(IPC_NETWORK_RefreshEth(0, nullptr), -1);
    eth.s32Dhcp = 0;
    strcpy(eth.szIpAddr, "192.168.50.10");
    strcpy(eth.szSubMask, "255.255.255.0");
    strcpy(eth.szGateway, "192.168.50.1");
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_NETWORK, 1, &eth), 0);
    // Read without waiting: the address has to be applied by the time IPC_CFG_SetParam returns.
    EXPECT_EQ(ReadFile(root_("/var/board/net/eth0.addr")), "192.168.50.10\n");
}

TEST_F(NetworkModule, SaveFileWritesTheWholeSnapshotUnderTheRoot) {
    // Large enough that a write cut short would show in the comparison of the whole content.
    std::string data(300000, 'j');
    EXPECT_EQ(IPC_NETWORK_SaveFile(reinterpret_cast<const unsigned char *>(data.data()),
                                   static_cast<unsigned>(data.size()), const_cast<char *>("/tmp/snap.jpg")),
              0);
    EXPECT_EQ(ReadFile(root_("/tmp/snap.jpg")), data);
    EXPECT_EQ(IPC_NETWORK_SaveFile(nullptr, 0, const_cast<char *>("/tmp/snap.jpg")), -1);
    // A missing directory is an error and is not created on the way.
    EXPECT_EQ(IPC_NETWORK_SaveFile(reinterpret_cast<const unsigned char *>("x"), 1,
                                   const_cast<char *>("/no/such/dir/f")),
              -1);
}

}  // namespace
