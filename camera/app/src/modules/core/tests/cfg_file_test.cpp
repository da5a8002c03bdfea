// The configuration files: what a first start writes, how bad files fall
// back, and what a file may change in the live schema.
#include "cfg_fixture.h"

#include <cJSON.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using cfgtest::CfgTest;
using cfgtest::FileMode;
using cfgtest::Inode;
using cfgtest::JqEdit;
using cfgtest::Value;
using ipctest::FileExists;
using ipctest::ReadFile;
using ipctest::StdoutCapture;
using ipctest::WriteFile;

namespace {

// Adds two ways to begin from a prepared file: SeedEdited leaves an edited file on disk with the
// store shut down, and StartLogged starts the store and returns what it printed.
class CfgFileTest : public CfgTest {
protected:
    // A file of defaults as the store writes it, edited through jq, is
    // the next start's file.
    void SeedEdited(const std::string &name, const std::string &jqExpr) {
        // The first start creates the file and the shutdown releases it, so the edit is not
        // overwritten by a running store. The caller has to start the store again to load the
        // result.
        Start();
        IPC_CFG_UnInit();
        ASSERT_TRUE(JqEdit(jqExpr, File(name))) << jqExpr;
    }
    std::string StartLogged() {
        StdoutCapture cap;
        // The result is not checked here, because the callers look at the log and at the loaded
        // values.
        IPC_CFG_Init();
        return cap.Take();
    }
};

TEST_F(CfgFileTest, FirstStartWritesEveryGroupFileWithTheSchemaDefaults) {
    Start();
    // Expected values are the text jq prints. AdminRight shows -1 because values are written as
    // signed 32-bit numbers, while its Default is a string and keeps the unsigned form 4294967295.
    struct {
        const char *file;
        const char *expr;
        const char *want;
    } cases[] = {
        {"system.json", ".System.DeviceName", "IPCamera"},
        {"system.json", ".System.ProductData", "1640072827"},
        {"system.json", ".System | has(\"SoftVersion\")", "false"},
        {"capability.json", ".Capability.StreamEnable", "3"},
        {"capability.json", ".Capability.CvaEnable", "0"},
        {"capability.json", ".Capability.CvaEnableProperty.Default", "7"},
        {"capability.json", ".Capability.StitchProperty.Description",
         "0:disable 1:horizontal stitching 2:vertical stitching"},
        {"auto_reboot.json", ".Reboot.Week", "7"},
        {"auto_reboot.json", ".Reboot.ClockProperty.Max", "86399"},
        {"network.json", ".Eth.IpAddr", "192.168.0.66"},
        {"network.json", ".Eth[\"4Dns2\"]", "8.8.8.8"},
        {"network.json", ".Eth.IpAddrProperty[\"Data-Type\"]", "STRING"},
        {"network.json", ".Wifi | has(\"WifiIp\")", "false"},
        {"network.json",
         "[.Protocol.HttpPort, .Protocol.HttpsPort, .Protocol.WsPort, .Protocol.RtspPort, "
         ".Protocol.OnvifPort] | map(tostring) | join(\",\")",
         "80,443,81,554,8005"},
        {"network.json", ".Protocol.MainMultIP1", "236.0.0.0"},
        {"network.json", ".Protocol.WsPortProperty.Max", "65525"},
        {"network.json", ".NTP.Timezone", "28800"},
        {"network.json", ".NTP.TimezoneProperty.Min", "-43200"},
        {"network.json", "keys_unsorted | join(\",\")", "Eth,Wifi,Protocol,NTP"},
        {"users.json", ".Users.AdminPsk", "qelto"},
        {"users.json", ".Users.AdminRight", "-1"},
        {"users.json", ".Users.AdminRightProperty.Default", "4294967295"},
        {"users.json", ".Users.AdminRightProperty[\"RW-Mode\"]", "ro"},
        {"users.json", ".Users.CustomUser | length", "15"},
        {"users.json", ".Users.CustomUser[14]", ",,0,3"},
    };
    // Read by jq, an independent reader: one run per file.
    std::map<std::string, std::vector<size_t>> byFile;
    // Groups the case numbers by file. Keeping numbers rather than copies lets each result find
    // its expected value again.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        byFile[cases[i].file].push_back(i);
    for (const auto &f : byFile) {
        std::vector<std::string> exprs;
        for (size_t i : f.second)
            exprs.push_back(cases[i].expr);
        std::vector<std::string> got = cfgtest::JqLines(exprs, File(f.first));
        // Results are paired with cases by position, so a missing line would shift the rest; the
        // test stops instead.
        ASSERT_EQ(got.size(), exprs.size()) << f.first;
        for (size_t k = 0; k < exprs.size(); ++k) {
            EXPECT_EQ(got[k], cases[f.second[k]].want) << f.first << " " << exprs[k];
        }
    }

    // Passwords and the Wi-Fi key stay private to the daemon.
    EXPECT_EQ(FileMode(File("users.json")), 0600u);
    EXPECT_EQ(FileMode(File("network.json")), 0600u);
    EXPECT_EQ(FileMode(File("system.json")), 0644u);
    // No temporary file may remain once a write has finished.
    EXPECT_FALSE(FileExists(File("users.json.tmp")));

    IPC_CFG_USERS_S users;
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_USERS, 0, &users), 0);
    // Only the administrator is in use, although the record has slots for more users.
    EXPECT_EQ(users.u32UserNum, 1u);
    EXPECT_STREQ(users.astUser[0].szPsk, "qelto");
    EXPECT_EQ(users.astUser[0].u32Right, 4294967295u);
    // Slot 0 is the administrator, so astUser[3] is the third custom user, whose level 3 comes
    // from the default ",,0,3".
    EXPECT_EQ(users.astUser[3].s32Level, 3);
    IPC_CFG_SYSTEM_S sys;
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_SYSTEM, 0, &sys), 0);
    // SoftVersion is not in the file, as checked above, yet the record in memory must have it.
    EXPECT_NE(strchr(sys.szSoftVersion, '-'), nullptr) << sys.szSoftVersion;
}

TEST_F(CfgFileTest, ABadFileFallsBackToTheGroupDefaultsAndIsRewritten) {
    // spoil damages a good file at the given path, and log is a piece of the message that the next
    // start must print.
    struct Case {
        const char *name;
        std::function<void(const std::string &path)> spoil;
        const char *log;
    };
    // "error before" is reported for text that does not parse, "get X error" for valid JSON in
    // which section X is missing or is not an object. The array [1,2] parses, so the complaint is
    // about Eth, the first section.
    const Case cases[] = {
        {"missing", [](const std::string &p) { unlink(p.c_str()); }, "load cfg network.json error"},
        {"empty", [](const std::string &p) { WriteFile(p, ""); }, "error before"},
        {"truncated",
         [](const std::string &p) {
             // Half of the text leaves its brackets open, so it cannot parse.
             std::string t = ReadFile(p);
             WriteFile(p, t.substr(0, t.size() / 2));
         },
         "error before"},
        {"not json", [](const std::string &p) { WriteFile(p, "Eth=1\n"); }, "error before"},
        {"top-level key missing", [](const std::string &p) { JqEdit("del(.NTP)", p); }, "get NTP error"},
        {"top-level key not an object", [](const std::string &p) { JqEdit(".Wifi = 5", p); },
         "get Wifi error"},
        {"not an object", [](const std::string &p) { WriteFile(p, "[1,2]"); }, "get Eth error"},
    };
    // A valid value elsewhere in the file shows that the whole group fell back.
    SeedEdited("network.json", ".Eth.Ttl = 99 | .Protocol.RtspPort = 8554");
    // Kept in memory because each round spoils the file on disk.
    const std::string seeded = ReadFile(File("network.json"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The round before left a file of defaults. Without this step the seeded 99 and 8554 would
        // be gone, and finding 64 and 554 would prove nothing.
        WriteFile(File("network.json"), seeded);
        c.spoil(File("network.json"));
        std::string log = StartLogged();
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        IPC_CFG_NETWORK_S net;
        ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, 0, &net), 0);
        // The seeded TTL of 99 is valid and some cases do not touch it, yet it goes too: the group
        // is loaded whole or not at all.
        EXPECT_EQ(net.stEth.s32Ttl, 64);
        EXPECT_EQ(net.stProtocol.u16RtspPort, 554);
        EXPECT_STREQ(net.stNtp.szServer, IPC_CFG_NTP_SERVER);
        // The defaults are also written back, so the next start finds a good file.
        EXPECT_EQ(Value(".Eth.Ttl", File("network.json")), "64");
        EXPECT_EQ(Value(".NTP.RefTime", File("network.json")), "1");
        EXPECT_EQ(FileMode(File("network.json")), 0600u);
        IPC_CFG_UnInit();
    }
}

TEST_F(CfgFileTest, AMissingItemCostsOnlyThatItemAndTheFileStays) {
    SeedEdited("network.json",
               ".Eth.Ttl = 99 | .Eth.Dns2 = .Eth[\"4Dns2\"] | del(.Eth[\"4Dns2\"]) | "
               ".Eth.Dns2 = \"1.1.1.1\"");
    std::string before = ReadFile(File("network.json"));
    std::string log = StartLogged();
    EXPECT_NE(log.find("[4Dns2] json get failed, use default"), std::string::npos) << log;
    IPC_CFG_ETH_S eth;
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_ETH, &eth), 0);
    // The other edited value survives, unlike in the group fallback above.
    EXPECT_EQ(eth.s32Ttl, 99);
    EXPECT_STREQ(eth.szDns2, "8.8.8.8");
    // Losing one item does not cause a rewrite, so the file stays the same byte for byte.
    EXPECT_EQ(ReadFile(File("network.json")), before);
}

TEST_F(CfgFileTest, LimitsFromAFileAreInForceAndVisibleInTheLiveTable) {
    // Three situations in one file: a TTL that only the raised Max allows, a port below its
    // minimum, and a reference time out of range whose default the file has changed as well.
    SeedEdited("network.json",
               ".Eth.TtlProperty.Max = 300 | .Eth.Ttl = 280 | .Protocol.HttpPort = 5 | "
               ".NTP.RefTimeProperty.Default = 6 | .NTP.RefTime = 99");
    Start();
    IPC_CFG_NETWORK_S net;
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, 0, &net), 0);
    EXPECT_EQ(net.stEth.s32Ttl, 280);
    EXPECT_EQ(net.stProtocol.u16HttpPort, 80) << "below the file's Min 10: the default";
    EXPECT_EQ(net.stNtp.u32RefTime, 6u) << "out of limits: the file's default";

    // The table carries the limits read from the file, so callers that look up an option see the
    // range that is really in force.
    IPC_CFG_OPTION_S *opt = nullptr;
    ASSERT_EQ(IPC_CFG_GetOptions(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_ETH, &opt), 0);
    IPC_CFG_OPTION_S *ttl = IPC_CFG_FindOption(opt, "Ttl");
    ASSERT_NE(ttl, nullptr);
    EXPECT_EQ(ttl->dMax, 300);

    IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_ETH,
                                    [](int, const void *) { return 0; });
    // 290 lies between the built-in limit and the file's 300, so this set succeeds only if
    // SetParam uses the file's limit.
    net.stEth.s32Ttl = 290;
    EXPECT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_ETH, &net.stEth), 0);
    EXPECT_EQ(Value(".Eth.Ttl", File("network.json")), "290");
    // Saving writes the descriptions back as they were loaded; the built-in limits must not
    // replace them.
    EXPECT_EQ(Value(".Eth.TtlProperty.Max", File("network.json")), "300");
    EXPECT_EQ(Value(".NTP.RefTimeProperty.Default", File("network.json")), "6");
    // One above the file's maximum, to show that the raised limit is still a limit.
    net.stEth.s32Ttl = 301;
    EXPECT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_ETH, &net.stEth), -1);
}

TEST_F(CfgFileTest, UnsignedValuesAboveTwoToThe31SurviveAReload) {
    Start();
    IPC_CFG_SYSTEM_S sys;
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_SYSTEM, 0, &sys), 0);
    // Above 2^31 - 1 = 2147483647, so it does not fit a signed 32-bit number. The file holds
    // 3000000000 - 4294967296 = -1294967296, and loading has to turn that back.
    sys.u32ProductData = 3000000000u;
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_SYSTEM, 0, &sys), 0);
    // The file format: every integer as a signed 32-bit number.
    EXPECT_EQ(Value(".System.ProductData", File("system.json")), "-1294967296");
    EXPECT_EQ(Value(".Users.AdminRight", File("users.json")), "-1");

    // Two rounds, because a value that loads well once could still be damaged when it is saved and
    // loaded a second time.
    for (int round = 0; round < 2; ++round) {
        Restart();
        ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_SYSTEM, 0, &sys), 0);
        EXPECT_EQ(sys.u32ProductData, 3000000000u);
        IPC_CFG_USERS_S users;
        ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_USERS, 0, &users), 0);
        EXPECT_EQ(users.astUser[0].u32Right, 4294967295u);
        IPC_CFG_OPTION_S *opt = nullptr;
        ASSERT_EQ(IPC_CFG_GetOptions(0, IPC_CFG_PARAM_USERS, 0, &opt), 0);
        // The default is kept as text and must not take on the signed form used for values.
        EXPECT_STREQ(IPC_CFG_FindOption(opt, "AdminRight")->szDefault, "4294967295");
        EXPECT_EQ(Value(".Users.AdminRightProperty.Default", File("users.json")), "4294967295");
    }
}

TEST_F(CfgFileTest, FileValuesAndDescriptionsAreTakenWithinTheirFields) {
    // Longer than the device name field, which keeps 31 characters and a terminator.
    std::string longName(40, 'n');
    // Each edit tries to stretch or retype a field through its description, or supplies a value
    // that is too long or unreadable. In "op,pa,ss,w0rd,7,1" the name ends at the first comma and
    // the last two parts are right and level, so what lies between them is the password.
    SeedEdited("users.json", ".Users.AdminUser = \"" + std::string(200, 'a') +
                                 "\" | .Users.AdminUserProperty.Max = 1000"
                                 " | .Users.AdminPskProperty[\"Data-Type\"] = \"USER\""
                                 " | .Users.CustomUserProperty.Max = 100"
                                 " | .Users.AdminLevelProperty[\"RW-Mode\"] = \"RO\""
                                 " | .Users.UserNumProperty.Description = \"how many\""
                                 " | .Users.CustomUser[0] = \"op,pa,ss,w0rd,7,1\""
                                 " | .Users.CustomUser[1] = \"garbage\"");
    // SeedEdited has already run a start, so system.json exists and can be edited before the next
    // one.
    ASSERT_TRUE(JqEdit(".System.DeviceName = \"" + longName + "\"", File("system.json")));
    Start();
    IPC_CFG_USERS_S users;
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_USERS, 0, &users), 0);
    // 200 characters are cut to 15 and a terminator: the built-in size of 16 counts, not the Max
    // of 1000 in the file.
    EXPECT_EQ(std::string(users.astUser[0].szName), std::string(15, 'a'));
    EXPECT_STREQ(users.astUser[0].szPsk, "qelto");
    // A password holding commas reads back whole.
    EXPECT_STREQ(users.astUser[1].szName, "op");
    EXPECT_STREQ(users.astUser[1].szPsk, "pa,ss,w0rd");
    EXPECT_EQ(users.astUser[1].u32Right, 7u);
    EXPECT_EQ(users.astUser[1].s32Level, 1);
    EXPECT_EQ(users.astUser[2].s32Level, 3) << "an unreadable element keeps its value";

    IPC_CFG_OPTION_S *opt = nullptr;
    ASSERT_EQ(IPC_CFG_GetOptions(0, IPC_CFG_PARAM_USERS, 0, &opt), 0);
    EXPECT_EQ(IPC_CFG_FindOption(opt, "AdminUser")->dMax, 16) << "a string never grows past its buffer";
    // The file calls this field a USER. Following that would write a user record over a string, so
    // the built-in type has to stay.
    EXPECT_EQ(IPC_CFG_FindOption(opt, "AdminPsk")->enType, IPC_CFG_DATA_TYPE_STRING);
    // The file's 100 would run past the 15 custom user slots.
    EXPECT_EQ(IPC_CFG_FindOption(opt, "CustomUser")->dMax, 15);
    EXPECT_EQ(IPC_CFG_FindOption(opt, "AdminLevel")->u32RwMode, (unsigned)IPC_CFG_RW) << "only \"ro\" is ro";
    EXPECT_STREQ(IPC_CFG_FindOption(opt, "UserNum")->szDesc, "how many");

    IPC_CFG_SYSTEM_S sys;
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_SYSTEM, 0, &sys), 0);
    EXPECT_EQ(std::string(sys.szDeviceName), longName.substr(0, 31));
}

TEST_F(CfgFileTest, ReplacingAFileFixesItsModeAndStartClearsTemporaries) {
    ipctest::MakeDirs(root_(IPC_CFG_DIR));
    // An older file readable by all, and what a cut-off write left behind.
    Start();
    IPC_CFG_UnInit();
    // Opens the file to other readers, so that the mode check below has something to correct.
    chmod(File("users.json").c_str(), 0644);
    // A start must clear this half-written temporary and must not take it for the real file.
    WriteFile(File("network.json.tmp"), "{");
    Start();
    EXPECT_FALSE(FileExists(File("network.json.tmp")));
    // Shut-down leaves unchanged files alone, but not one with the wrong mode.
    ino_t sysInode = Inode(File("system.json"));
    Restart();
    // A rewrite puts a new file in place and so changes the inode; the same inode shows that this
    // file was not touched.
    EXPECT_EQ(Inode(File("system.json")), sysInode);
    // Its contents did not change, so the mode alone was reason enough to write it again.
    EXPECT_EQ(FileMode(File("users.json")), 0600u);
    IPC_CFG_USERS_S users;
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_USERS, 0, &users), 0);
    snprintf(users.astUser[0].szPsk, sizeof users.astUser[0].szPsk, "n3wpass");
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_USERS, 0, &users), 0);
    EXPECT_EQ(FileMode(File("users.json")), 0600u);
    EXPECT_EQ(Value(".Users.AdminPsk", File("users.json")), "n3wpass");
    EXPECT_FALSE(FileExists(File("users.json.tmp")));

    // A copy keeps the source's privacy.
    ASSERT_EQ(IPC_CFG_CopyFile("users.json", "users.bak"), 0);
    EXPECT_EQ(ReadFile(File("users.bak")), ReadFile(File("users.json")));
    EXPECT_EQ(FileMode(File("users.bak")), 0600u);
    // A copy from a missing source fails and must leave the earlier copy as it was; the comparison
    // after it checks that.
    EXPECT_EQ(IPC_CFG_CopyFile("nothing.json", "users.bak"), -1);
    EXPECT_EQ(ReadFile(File("users.bak")), ReadFile(File("users.json")));
}

TEST_F(CfgFileTest, NeitherThePrinterNorAParseErrorShowsASecret) {
    Start();
    // Sets a Wi-Fi key here and a custom user's password below. With the default administrator
    // password that makes three secrets to search for.
    IPC_CFG_WIFI_S wifi = {};
    snprintf(wifi.szSsid, sizeof wifi.szSsid, "home");
    snprintf(wifi.szPsk, sizeof wifi.szPsk, "wifikey-77");
    IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_WIFI,
                                    [](int, const void *) { return 0; });
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_WIFI, &wifi), 0);
    IPC_CFG_USERS_S users;
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_USERS, 0, &users), 0);
    users.u32UserNum = 2;
    users.astUser[1] = {"guest", "guestpw1", 1, 2};
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_USERS, 0, &users), 0);

    // The capture starts after the sets, so the text searched is what the printer wrote.
    StdoutCapture cap;
    IPC_CFG_PrintParam(IPC_CFG_PARAM_USERS);
    IPC_CFG_PrintParam(IPC_CFG_PARAM_NETWORK);
    std::string out = cap.Take();
    // Finding the names first shows that the records really were printed; otherwise empty output
    // would pass the search for secrets.
    EXPECT_NE(out.find("AdminUser : admin"), std::string::npos) << out;
    EXPECT_NE(out.find("user:guest psk:****"), std::string::npos) << out;
    EXPECT_NE(out.find("Ssid : home"), std::string::npos) << out;
    for (const char *secret : {"qelto", "guestpw1", "wifikey-77"}) {
        EXPECT_EQ(out.find(secret), std::string::npos) << secret;
    }

    IPC_CFG_UnInit();
    // The syntax error comes right after the password, so a message that quoted the text around
    // the error would show it.
    WriteFile(File("users.json"), "{\"Users\": {\"AdminPsk\": \"hunter22\" ,,,");
    std::string log = StartLogged();
    EXPECT_NE(log.find("error before"), std::string::npos) << log;
    EXPECT_EQ(log.find("hunter22"), std::string::npos) << log;
}

// The engine on element types no group 0 to 4 record uses.
TEST(CfgOptionEngine, ElementArraysRoundTripAndShortArraysKeepTheRest) {
    // One member for each element type under test, so that a write beyond one array would land in
    // the next.
    struct {
        IPC_CFG_TIME_S time[7];
        IPC_CFG_POINT_S point[3];
        IPC_CFG_RECT_S rect[2];
        IPC_CFG_MASK_AREA_S mask[2];
        char arr[3][8];
        double f;
    } rec = {};
    // For most arrays the maximum is the number of elements. The string array uses both limits: 3
    // strings of 8 bytes each, as in arr. The empty entry at the end closes the table.
    IPC_CFG_OPTION_S table[] = {
        {"Timing", rec.time, IPC_CFG_DATA_TYPE_TIME, IPC_CFG_RW, "", 0, 7, ""},
        {"Point", rec.point, IPC_CFG_DATA_TYPE_POINT, IPC_CFG_RW, "", 0, 3, ""},
        {"Rect", rec.rect, IPC_CFG_DATA_TYPE_RECT, IPC_CFG_RW, "", 0, 2, ""},
        {"Mask", rec.mask, IPC_CFG_DATA_TYPE_MASK, IPC_CFG_RW, "", 0, 2, ""},
        {"Names", rec.arr, IPC_CFG_DATA_TYPE_ARRSTR, IPC_CFG_RW, "none", 3, 8, ""},
        {"Gain", &rec.f, IPC_CFG_DATA_TYPE_FLOAT, IPC_CFG_RW, "0.5", 0, 2, ""},
        {},
    };
    IPC_CFG_LoadDefValue(table);
    // The entries with an empty default text take the values of their element type, and the last
    // elements are checked to show that whole arrays were filled.
    EXPECT_EQ(rec.time[6].u32End, 86399u);
    EXPECT_EQ(rec.point[2].s32Y, 40);
    EXPECT_EQ(rec.rect[1].u16Width, 1920);
    EXPECT_EQ(rec.mask[0].u16Width, 1);
    EXPECT_STREQ(rec.arr[2], "none");
    EXPECT_EQ(rec.f, 0.5);

    // 8 * 3600 + 30 * 60 + 5 = 30605 seconds, which must print as 8:30:5, without leading zeros.
    rec.time[0] = {1, 8 * 3600 + 30 * 60 + 5, 17 * 3600};
    // A negative position and a width above 32767 show that x is treated as signed and the width
    // as unsigned.
    rec.rect[0] = {-5, 7, 40000, 10};
    rec.mask[1] = {1, 100, 200, 300, 400};
    // The caller owns the returned object and deletes it once the read-back is done.
    cJSON *obj = IPC_CFG_DataToJsonByOptions(table);
    ASSERT_NE(obj, nullptr);
    char *text = cJSON_PrintUnformatted(obj);
    std::string json = text;
    free(text);
    EXPECT_NE(json.find("\"1-8:30:5-17:0:0\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"1,100-200:300-400\""), std::string::npos) << json;

    // A reader of the printed text gets the same record back.
    auto saved = rec;
    // Cleared first, so that what is compared afterwards must have come from the JSON. The table
    // points into rec, so the load fills this same record.
    memset(&rec, 0, sizeof rec);
    IPC_CFG_JsonToDataByOptions(table, obj);
    EXPECT_EQ(memcmp(&rec.time, &saved.time, sizeof rec.time), 0);
    EXPECT_EQ(rec.rect[0].u16Width, 40000);
    EXPECT_EQ(rec.rect[0].s32X, -5);
    EXPECT_EQ(rec.mask[1].u16Height, 400);
    EXPECT_EQ(rec.f, 0.5);
    cJSON_Delete(obj);

    // Three "TIME" elements update slots 0 to 2 and keep 3 to 6.
    cJSON *shorter = cJSON_Parse("{\"Timing\": [\"0-0:0:0-1:0:0\", \"0-0:0:0-2:0:0\", \"0-0:0:0-3:0:0\"]}");
    // Takes the item itself rather than the object around it, and loads a single table entry.
    IPC_CFG_JsonToDataByOptionsItem(&table[0], cJSON_GetObjectItem(shorter, "Timing"));
    EXPECT_EQ(rec.time[2].u32End, 3u * 3600);
    // Slots past the end of the shorter array still hold the values from the round trip.
    EXPECT_EQ(rec.time[3].u32End, 86399u);
    EXPECT_EQ(rec.time[3].u32Enable, 1u);
    cJSON_Delete(shorter);
}

}  // namespace

namespace {

// A random JSON value of any kind, for damaged files.
cJSON *RandomValue(std::mt19937 &rng) {
    // The caller owns the result and must attach it to a tree or delete it.
    switch (rng() % 7) {
        case 0:
            return cJSON_CreateNumber(static_cast<double>(static_cast<int32_t>(rng())));
        case 1:
            // Reaches about 4.29e15, far beyond 32 bits, to test the conversion to integer fields.
            return cJSON_CreateNumber(static_cast<double>(rng()) * 1e6);
        case 2:
            // Up to 2999 characters, much longer than the name and password fields.
            return cJSON_CreateString(std::string(rng() % 3000, 'x').c_str());
        case 3:
            return cJSON_CreateNull();
        case 4:
            return cJSON_CreateBool(rng() % 2);
        case 5: {
            cJSON *a = cJSON_CreateArray();
            // Up to 39 elements, more than the 15 custom user slots. The text has format
            // directives in it, which must be treated as plain characters.
            for (unsigned i = rng() % 40; i > 0; --i)
                cJSON_AddItemToArray(a, cJSON_CreateString(",,,%s%n-1:"));
            return a;
        }
        default:
            return cJSON_CreateObject();
    }
}

// Replaces a member where there is one; the value is freed otherwise.
void Replace(cJSON *obj, const char *key, cJSON *value) {
    // The null case arises when a Property object was looked up and not found. A successful
    // replace hands the value over to obj, so it must not be deleted here as well.
    if (obj == nullptr || !cJSON_ReplaceItemInObject(obj, key, value))
        cJSON_Delete(value);
}

// The 14 type names a file can give. The random pick below uses that count, so the two must change
// together.
const char *const kTypeNames[] = {"U32",    "U16",    "U8",   "S32",   "S16",  "S8",   "FLOAT",
                                  "STRING", "ARRSTR", "TIME", "POINT", "USER", "RECT", "MASK"};

TEST_F(CfgFileTest, RandomlyDamagedFilesNeverOverrunAField) {
    Start();
    // Names the file and the key of each section, with the group and sub-index that lead to its
    // live table.
    struct Section {
        const char *file;
        const char *key;
        int group, sub;
    } sections[] = {{"users.json", "Users", 4, 0},          {"network.json", "Eth", 3, 1},
                    {"network.json", "Wifi", 3, 2},         {"network.json", "Protocol", 3, 3},
                    {"network.json", "NTP", 3, 4},          {"system.json", "System", 0, 0},
                    {"capability.json", "Capability", 1, 0}};
    // The fixed seed gives the same damage on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (const Section &sec : sections) {
        SCOPED_TRACE(sec.key);
        IPC_CFG_OPTION_S *live = nullptr;
        ASSERT_EQ(IPC_CFG_GetOptions(0, sec.group, sec.sub, &live), 0);
        int n = IPC_CFG_OptionCount(live);
        // A copy of the table before any damage, with n + 1 entries to include the closing one. It
        // provides the true types and limits for the checks and restores the live table after each
        // round.
        std::vector<IPC_CFG_OPTION_S> builtin(live, live + n + 1);
        cJSON *file = cJSON_Parse(ipctest::ReadFile(File(sec.file)).c_str());
        ASSERT_NE(file, nullptr);
        for (int round = 0; round < 150; ++round) {
            // A deep copy, so each round damages a good section and edits do not pile up.
            cJSON *obj = cJSON_Duplicate(cJSON_GetObjectItem(file, sec.key), 1);
            // One to four edits per round; several may hit the same item.
            for (int edits = 1 + rng() % 4; edits > 0; --edits) {
                const IPC_CFG_OPTION_S &it = builtin[rng() % n];
                std::string prop = std::string(it.pszName) + "Property";
                switch (rng() % 4) {
                    case 0:
                        Replace(obj, it.pszName, RandomValue(rng));
                        break;
                    case 1:
                        cJSON_DeleteItemFromObject(obj, it.pszName);
                        break;
                    case 2:
                        // Claims another type for the field, which would change how many bytes a
                        // load writes if it were believed.
                        Replace(cJSON_GetObjectItem(obj, prop.c_str()), "Data-Type",
                                cJSON_CreateString(kTypeNames[rng() % 14]));
                        break;
                    default:
                        // Puts a random value in a limit: a huge number, a text, null or a
                        // container.
                        Replace(cJSON_GetObjectItem(obj, prop.c_str()), rng() % 2 ? "Max" : "Min",
                                RandomValue(rng));
                        break;
                }
            }
            // Loads straight into the live record without the set checks, so the loader alone must
            // keep within the fields.
            IPC_CFG_JsonToDataByOptions(live, obj);
            cJSON_Delete(obj);
            for (int i = 0; i < n; ++i) {
                const IPC_CFG_OPTION_S &b = builtin[i];
                // The type decides how pValue is written, so no file may change it.
                EXPECT_EQ(live[i].enType, b.enType) << b.pszName;
                if (b.enType == IPC_CFG_DATA_TYPE_STRING) {
                    // The search is bounded by the built-in size, not by the live limit that the
                    // file may have altered. A result equal to that size would mean there is no
                    // terminator in the buffer.
                    EXPECT_LT(strnlen(static_cast<const char *>(b.pValue), b.dMax), b.dMax) << b.pszName;
                    EXPECT_LE(live[i].dMax, b.dMax) << b.pszName;
                } else if (b.enType == IPC_CFG_DATA_TYPE_USER) {
                    EXPECT_LE(live[i].dMax, b.dMax) << b.pszName;
                    // Goes through the built-in number of slots, so users beyond a lowered live
                    // limit are checked too.
                    for (int u = 0; u < static_cast<int>(b.dMax); ++u) {
                        const auto &user = static_cast<const IPC_CFG_USER_S *>(b.pValue)[u];
                        EXPECT_LT(strnlen(user.szName, sizeof user.szName), sizeof user.szName);
                        EXPECT_LT(strnlen(user.szPsk, sizeof user.szPsk), sizeof user.szPsk);
                    }
                }
            }
            // Limits changed by this round would otherwise stay in force and alter the next one.
            // The table is restored, while the record keeps its loaded values.
            std::copy(builtin.begin(), builtin.end(), live);
        }
        cJSON_Delete(file);
    }
}

}  // namespace
