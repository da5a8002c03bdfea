// Device service changes the configuration store refuses: the ONVIF server
// in this process with the store, made to refuse the users record by its
// check (narrowed through the live option table) and the SNTP record by the
// record's refresh callback.
#include "ipc_cfg.h"
#include "ipc_cfg_option.h"
#include "ipc_protocol.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <string>

using namespace std::chrono_literals;
using ipctest::Shell;

namespace {

// The parameters go unnamed because the answer does not depend on the record: once registered for
// a network record, this callback turns down whatever change is written to it.
int Refuse(int, const void *) {
    return -1;
}

class OnvifDeviceStore : public ::testing::Test {
protected:
    // The store comes up before the server, whose requests read and write it. The wait for port
    // 8005 is needed because the tests send a request at once. root_ is a member, so the temporary
    // root exists before this runs and outlives TearDown.
    void SetUp() override {
        ASSERT_EQ(IPC_CFG_Init(), 0);
        ASSERT_EQ(IPC_PROTOCOL_Init(), 0);
        ASSERT_TRUE(ipctest::WaitForTcpPort(8005, 5s));
    }
    void TearDown() override {
        // The server stops before the store closes, the reverse of SetUp, so no request can arrive
        // while the store is going away.
        IPC_PROTOCOL_Deinit();
        // Clears Refuse for the three records the tests use, so it cannot leak into a later test
        // in the same process. The first test relies on this, as does the second when an assertion
        // ends it in mid-loop.
        for (int sub : {IPC_CFG_NETWORK_ETH, IPC_CFG_NETWORK_PROTOCOL, IPC_CFG_NETWORK_NTP})
            IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_NETWORK, sub, nullptr);
        IPC_CFG_UnInit();
    }
    // Narrows the check of one key of the live table to [lo, hi].
    static void Narrow(int s32ParamId, int s32SubId, const char *pszKey, double lo, double hi) {
        // GetOptions hands back a pointer into the table, so writing dMin and dMax through it is
        // enough and no save follows. A failed assertion returns from this helper and marks the
        // test as failed.
        IPC_CFG_OPTION_S *table = nullptr;
        ASSERT_EQ(IPC_CFG_GetOptions(0, s32ParamId, s32SubId, &table), 0);
        IPC_CFG_OPTION_S *o = IPC_CFG_FindOption(table, pszKey);
        ASSERT_NE(o, nullptr) << pszKey;
        o->dMin = lo;
        o->dMax = hi;
    }
    // The envelope travels through a file, which keeps the quotes in the XML away from the shell,
    // and --data-binary sends it unchanged. Without curl's fail option, the body of a fault answer
    // is returned like that of a success.
    std::string Soap(const std::string &body) {
        std::string req = root_.path() + "/request.xml";
        ipctest::WriteFile(
            req,
            "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
            "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
            "xmlns:tt=\"http://www.onvif.org/ver10/schema\"><s:Body>" +
                body + "</s:Body></s:Envelope>");
        return Shell(
            "curl -s --digest -u admin:qelto -H 'Content-Type: application/soap+xml' --data-binary @" + req +
            " http://127.0.0.1:8005/onvif/device_service");
    }
    std::string Config(const std::string &file) {
        return ipctest::ReadFile(root_.path() + "/opt/config/" + file);
    }
    ipctest::TempRoot root_{"/dev/shm"};
};

TEST_F(OnvifDeviceStore, RefusedRecordsAnswerTheStoreFault) {
    struct Row {
        int s32ParamId, s32SubId;
        const char *pszKey, *pszFile, *pszBody;
    } rows[] = {
        {IPC_CFG_PARAM_USERS, 0, "UserNum", "users.json",
         "<tds:CreateUsers><tds:User><tt:Username>viewer1</tt:Username><tt:Password>viewpass</tt:Password>"
         "<tt:UserLevel>User</tt:UserLevel></tds:User></tds:CreateUsers>"},
        {IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_NTP, "Enable", "network.json",
         "<tds:SetSystemDateAndTime><tds:DateTimeType>Manual</tds:DateTimeType><tds:DaylightSavings>false"
         "</tds:DaylightSavings><tds:UTCDateTime><tt:Time><tt:Hour>1</tt:Hour><tt:Minute>2</"
         "tt:Minute><tt:Second>3"
         "</tt:Second></tt:Time><tt:Date><tt:Year>2025</tt:Year><tt:Month>1</tt:Month><tt:Day>2</tt:Day></"
         "tt:Date>"
         "</tds:UTCDateTime></tds:SetSystemDateAndTime>"},
    };
    // Each pass picks one of two ways to refuse. For the users record the range of UserNum becomes
    // [1, 1]: the administrator alone counts 1 and fits, while adding viewer1 would make 2.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.pszBody);
        if (r.s32ParamId == IPC_CFG_PARAM_USERS)
            Narrow(r.s32ParamId, r.s32SubId, r.pszKey, 1, 1);  // only the administrator fits
        else
            IPC_CFG_RegisterRefreshCallback(r.s32ParamId, r.s32SubId, Refuse);
        std::string before = Config(r.pszFile);
        // Without this check, an unreadable file could give two empty strings that compare equal,
        // and the last expectation of the pass would prove nothing.
        ASSERT_FALSE(before.empty());
        std::string answer = Soap(r.pszBody);
        EXPECT_NE(answer.find("The device could not store the change."), std::string::npos) << answer;
        EXPECT_NE(answer.find("<SOAP-ENV:Value>ter:Action</SOAP-ENV:Value>"), std::string::npos) << answer;
        EXPECT_EQ(Config(r.pszFile), before);
    }
    // Searches the whole log, so the call must be absent from start-up too and not just from the
    // refused request.
    EXPECT_EQ(ipctest::ReadFile(root_.path() + "/var/board/calls.log").find("settimeofday"),
              std::string::npos)
        << "a refused time setting leaves the clock alone";
    // Users as they were: GetUsers lists only the administrator.
    std::string users = Soap("<tds:GetUsers/>");
    EXPECT_EQ(users.find("viewer1"), std::string::npos) << users;
}

// The network settings: every refused record answers the store's fault and
// leaves network.json as it was.
TEST_F(OnvifDeviceStore, RefusedNetworkRecordsAnswerTheStoreFault) {
    // The last three rows name the same record, since address, DNS and gateway changes are each
    // refused through IPC_CFG_NETWORK_ETH.
    struct Row {
        int s32SubId;
        const char *pszBody;
    } rows[] = {
        {IPC_CFG_NETWORK_NTP,
         "<tds:SetNTP><tds:FromDHCP>false</tds:FromDHCP><tds:NTPManual><tt:Type>DNS</tt:Type>"
         "<tt:DNSname>pool.example</tt:DNSname></tds:NTPManual></tds:SetNTP>"},
        {IPC_CFG_NETWORK_PROTOCOL,
         "<tds:SetNetworkProtocols><tds:NetworkProtocols><tt:Name>RTSP</tt:Name><tt:Enabled>false</tt:Enabled>"
         "<tt:Port>8554</tt:Port></tds:NetworkProtocols></tds:SetNetworkProtocols>"},
        {IPC_CFG_NETWORK_ETH,
         "<tds:SetNetworkInterfaces><tds:InterfaceToken>eth0</tds:InterfaceToken><tds:NetworkInterface>"
         "<tt:IPv4><tt:Manual><tt:Address>192.168.1.77</tt:Address><tt:PrefixLength>24</tt:PrefixLength>"
         "</tt:Manual><tt:DHCP>false</tt:DHCP></tt:IPv4></tds:NetworkInterface></tds:SetNetworkInterfaces>"},
        {IPC_CFG_NETWORK_ETH,
         "<tds:SetDNS><tds:FromDHCP>false</tds:FromDHCP><tds:DNSManual><tt:Type>IPv4</tt:Type>"
         "<tt:IPv4Address>1.2.3.4</tt:IPv4Address></tds:DNSManual></tds:SetDNS>"},
        {IPC_CFG_NETWORK_ETH,
         "<tds:SetNetworkDefaultGateway><tds:IPv4Address>192.168.0.254</tds:IPv4Address>"
         "</tds:SetNetworkDefaultGateway>"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.pszBody);
        // Registered and cleared within the pass, so one record refuses at a time and the fault
        // can be tied to the row's own request.
        IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_NETWORK, r.s32SubId, Refuse);
        std::string before = Config("network.json");
        ASSERT_FALSE(before.empty());
        std::string answer = Soap(r.pszBody);
        EXPECT_NE(answer.find("The device could not store the change."), std::string::npos) << answer;
        EXPECT_EQ(Config("network.json"), before);
        IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_NETWORK, r.s32SubId, nullptr);
    }
    // The refused protocol change left the image's RTSP flag on as well.
    std::string protocols = Soap("<tds:GetNetworkProtocols/>");
    // The refused request asked for false and 8554, so true with 554 shows that neither half of it
    // reached the running settings.
    EXPECT_NE(protocols.find("<tt:Name>RTSP</tt:Name><tt:Enabled>true</tt:Enabled><tt:Port>554</tt:Port>"),
              std::string::npos)
        << protocols;
}

}  // namespace
