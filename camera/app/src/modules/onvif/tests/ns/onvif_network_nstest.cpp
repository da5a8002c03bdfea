// Device network settings of ipcamd in the discovery topology, with fixed
// Ethernet settings stored before the start (192.168.77.5/16, gateway
// 192.168.77.1) and a second link "wlan0" at 192.168.78.5 that the client
// namespace reaches through its own peer. Clients: curl, xmllint, jq,
// Debian's onvif-util, tshark and ffprobe.
#include "onvif_topology.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <string>

using namespace std::chrono_literals;
using ipctest::Shell;
using onviftopo::Trim;

namespace {

// The address a request is sent to selects the link it arrives on, and several answers describe
// just that link. Tests pick this one for Ethernet and kWlan for the wireless side.
const char kEth[] = "192.168.77.5";
const char kWlan[] = "192.168.78.5";

// Fixed Ethernet settings, so that network management keeps kEth on eth0;
// the lease answers the same address for the rows that turn DHCP on.
const char kNetworkJson[] =
    R"({"Eth":{"Dhcp":0,"Ttl":64,"IpAddr":"192.168.77.5","SubMask":"255.255.0.0","Gateway":"192.168.77.1",)"
    R"("Dns1":"192.168.77.53","4Dns2":"8.8.4.4"},"Wifi":{"Ssid":"","Psk":""},)"
    R"("Protocol":{},"NTP":{"Server":"time.example.org"}})";

std::string Url(const std::string &addr) {
    return "http://" + addr + ":8005/onvif/device_service";
}

// One camera serves the whole suite, and settings carry over from test to test in the order of
// definition. The first test expects the file as written before the start, and the last one moves
// the address that the others use.
class OnvifNetwork : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The hardware addresses are fixed because InterfacesRead compares them. Only wlan0 gets
        // an IP address here. The camera itself has to put the stored one on eth0, and a wait
        // below checks that it did.
        ASSERT_EQ(Shell("ip link set eth0 address 02:11:22:33:44:55 && ip link set eth0 up && "
                        "ip link set wlan0 address 02:aa:bb:cc:dd:ee && ip addr add 192.168.78.5/24 dev wlan0 && "
                        "ip link set wlan0 up && echo ok"),
                  "ok\n");
        ASSERT_NO_FATAL_FAILURE(onviftopo::StartPeer(&peer_));
        // The move is retried because the client's namespace may not be ready at the first
        // attempt. The value in peer_ names the namespace here and is what the tear-down kills.
        ASSERT_TRUE(ipctest::WaitFor(
            [] { return Shell("ip link set wlan0-peer netns " + peer_ + " && echo ok") == "ok\n"; }, 10s));
        // Linux takes a link down and drops its addresses when it changes namespace, so the peer
        // is configured after the move and from inside.
        ASSERT_EQ(Peer("ip link set wlan0-peer up && ip addr add 192.168.78.9/24 dev wlan0-peer && echo ok"),
                  "ok\n");
        root_ = new ipctest::TempRoot("/dev/shm");
        ipctest::MakeDirs(root_->path() + "/opt/config");
        ipctest::MakeDirs(root_->path() + "/etc");  // resolv.conf
        // The settings must be in place before the camera starts, because the tests expect them to
        // have been applied at the start.
        ASSERT_TRUE(ipctest::WriteFile(root_->path() + "/opt/config/network.json", kNetworkJson));
        ipctest::MakeDirs(root_->path() + "/var/board/dhcp");
        ASSERT_TRUE(ipctest::WriteFile(root_->path() + "/var/board/dhcp/lease",
                                       "ip=192.168.77.5 mask=255.255.0.0 router=192.168.77.1\n"));
        daemon_ = new ipctest::Daemon;
        ASSERT_TRUE(daemon_->Start({ipctest::IpcamdPath()}, {{"IPCAM_ROOT", root_->path()}}));
        // An open port shows that the service listens, not that the network settings have been
        // applied. The next wait covers those.
        ASSERT_TRUE(ipctest::WaitForTcpPort(8005, 30s)) << daemon_->Output();
        std::string net;
        ASSERT_TRUE(ipctest::WaitFor(
            [&] {
                net = Shell("ip -4 addr show dev eth0; ip -4 route show");
                return net.find("inet 192.168.77.5/16") != std::string::npos &&
                       net.find("224.0.0.0/4 dev eth0") != std::string::npos &&
                       net.find("default via 192.168.77.1 dev eth0") != std::string::npos;
            },
            30s))
            << net;
        // Without Wi-Fi settings network management takes wlan0 down once;
        // the link is brought back for the rows that come in over it.
        ASSERT_TRUE(ipctest::WaitFor(
            [] {
                // Both signs are needed, the logged command and the link without its UP flag.
                // Raising the link any earlier could be undone by the pending command. The comma
                // in ",UP" keeps the flag LOWER_UP from matching.
                return ipctest::ReadFile(root_->path() + "/var/board/calls.log").find("ifconfig wlan0 down") !=
                           std::string::npos &&
                       Shell("ip -o link show wlan0").find(",UP") == std::string::npos;
            },
            30s));
        ASSERT_TRUE(ipctest::WaitFor(
            [] {
                // Raising the link is part of the repeated step, so it is tried again if the link
                // went down once more. Linux keeps an IPv4 address while a link is down, so it
                // need not be added again. The request goes out without a user because GetHostname
                // is open to anyone.
                Shell("ip link set wlan0 up");
                return Soap("<tds:GetHostname/>", kWlan, "") == "200";
            },
            30s))
            << Shell("ip addr show wlan0; ip route");
        // onvif-util finds the camera by a Probe first.
        ASSERT_TRUE(ipctest::WaitFor(
            [] {
                return Peer("/usr/bin/python3 " + ipctest::SourceDir() +
                            "/camera/app/src/modules/onvif/tests/wsd_client.py probe")
                           .rfind("match", 0) == 0;
            },
            20s));
        // A User-level account for the access rows.
        ASSERT_EQ(Soap("<tds:CreateUsers><tds:User><tt:Username>viewer1</tt:Username><tt:Password>viewpass"
                       "</tt:Password><tt:UserLevel>User</tt:UserLevel></tds:User></tds:CreateUsers>"),
                  "200");
    }
    // This also has to cope with a set-up that stopped early, when daemon_ or root_ may still be
    // null. Deleting a null pointer does nothing, so only the signal needs the check.
    static void TearDownTestSuite() {
        if (daemon_ != nullptr && daemon_->Running()) {
            // The camera is asked to end and waited for before its directory is deleted, as it may
            // still write there while stopping.
            daemon_->Signal(SIGTERM);
            EXPECT_NE(daemon_->WaitExit(20s), -1) << "ipcamd did not stop";
        }
        Shell("kill " + peer_ + " 2>/dev/null");
        delete daemon_;
        delete root_;
    }
    static std::string Peer(const std::string &cmd) { return onviftopo::Peer(peer_, cmd); }
    static std::string File(const std::string &name) { return root_->path() + "/" + name; }
    // onvif-util with its input lines. libonvif repeats its nonce and stamps
    // Created to the millisecond, so two requests within one millisecond are
    // one token twice, which the gate refuses as a replay; 3 ms more at every
    // connect keeps its requests apart.
    static std::string OnvifUtil(const std::string &lines, const std::string &addr) {
        // The address is the last thing on the command line and is not quoted, so a caller can
        // append a pipe to it, as the first test does. The delay is given in microseconds: 3000 is
        // the 3 ms. strace writes nothing to the output that the tests read. Callers have to end
        // their lines with quit themselves.
        return Peer("printf '" + lines + "' | timeout 90 strace -f -qq -o /dev/null -e trace=connect "
                    "-e inject=connect:delay_exit=3000 onvif-util -u admin -p qelto " + addr);
    }
    // One request from the client namespace with curl and HTTP digest (none
    // without a user); the answer lands in answer.xml; returns the HTTP status.
    static std::string Soap(const std::string &body, const std::string &addr = kEth,
                            const std::string &user = "admin", const std::string &password = "qelto") {
        // Request and answer have fixed names, so X and Subcode speak of the latest call alone.
        // Whatever is needed from an answer must be read before the next request.
        ipctest::WriteFile(File("request.xml"),
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope "
                           "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                           "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
                           "xmlns:tt=\"http://www.onvif.org/ver10/schema\"><s:Body>" +
                               body + "</s:Body></s:Envelope>");
        // Without this, a request that gets no connection would leave the previous answer in
        // place, and the checks would read that one.
        Shell("rm -f " + File("answer.xml"));
        // With digest, curl is first turned away with 401 and then repeats the request with
        // credentials. The status printed is that of the last exchange. When no connection is made
        // it is "000", which InterfacesSet uses to try again.
        std::string auth = user.empty() ? "" : "--digest -u " + user + ":" + password + " ";
        return Trim(Peer("curl -s -m 20 -o " + File("answer.xml") + " -w '%{http_code}' " + auth +
                         "-H 'Content-Type: application/soap+xml' --data-binary @" + File("request.xml") + " " +
                         Url(addr)));
    }
    // XPath over answer.xml by local names: X("string(//L:Name)").
    static std::string X(std::string expr) {
        // Each pass rewrites the first "L:" it finds. In string(//L:Name) it sits at index 9 and
        // the name runs from 11 to 15, where the bracket ends it. The replacement text contains no
        // "L:" itself, so the loop comes to an end.
        for (size_t at = expr.find("L:"); at != std::string::npos; at = expr.find("L:")) {
            size_t end = at + 2;
            while (end < expr.size() && (isalnum(static_cast<unsigned char>(expr[end])) || expr[end] == '_'))
                end++;
            expr.replace(at, end - at, "*[local-name()=\"" + expr.substr(at + 2, end - at - 2) + "\"]");
        }
        // The expression stands between single quotes in the shell and the expansion uses double
        // ones, so callers may write double quotes but no single ones.
        return Trim(Shell("xmllint --xpath '" + expr + "' " + File("answer.xml") + " 2>&1"));
    }
    // The innermost fault subcode of answer.xml, "-" when it has none.
    static std::string Subcode() {
        // The parentheses make last() choose from all matches in the document. Nested subcodes
        // come outermost first, so the last value is the most specific one.
        std::string s = X("string((//L:Subcode/L:Value)[last()])");
        return s.empty() ? "-" : s;
    }
    // Strings come back with their JSON quotes, which callers must include. Where a test wants the
    // bare text it runs jq with -r itself.
    static std::string Json(const std::string &filter, const std::string &file = "network.json") {
        return Trim(Shell("jq -c '" + filter + "' " + root_->path() + "/opt/config/" + file + " 2>&1"));
    }
    // Counts the Bye messages ipcamd sends (from any address) while fn runs.
    template <typename Fn>
    static int Byes(Fn fn) {
        std::string cap = File("cap.pcap");
        Shell("rm -f " + cap);
        // The backslash keeps this side's shell from expanding $!, so the number comes from the
        // shell in the client's namespace, where tshark was started. Its output is redirected so
        // that the background process does not hold the command's output open.
        std::string pid = Trim(
            Peer("tshark -q -i eth0-peer -f 'udp port 3702' -w " + cap + " >/dev/null 2>&1 & echo \\$!"));
        // The file can appear a moment before packets are recorded, so the existence check is
        // followed by a pause. Without it, a Bye sent early in fn could be missed.
        EXPECT_TRUE(ipctest::WaitFor([&] { return ipctest::FileExists(cap); }, 20s));
        Shell("sleep 1");
        fn();
        Shell("sleep 1.5");
        // An interrupt lets tshark finish its file properly. The loop that follows waits until the
        // process is gone, so the file is not read half written.
        Peer("kill -INT " + pid);
        ipctest::WaitFor([&] { return Peer("kill -0 " + pid + " 2>/dev/null || echo gone") == "gone\n"; },
                         10s);
        // The filter leaves out what the client itself sends, such as its Probe. The sender is not
        // limited to the camera's usual address, because that address may change while fn runs.
        std::string payloads = Shell("tshark -r " + cap +
                                     " -Y 'ip.src!=192.168.77.9 && udp.dstport==3702' -T fields "
                                     "-e udp.payload 2>/dev/null");
        int n = 0;
        // Each line is one payload in hexadecimal, turned back into text before the search. The
        // pattern is the end of the message's action, with the tag that closes it, so other
        // mentions of Bye are not counted.
        for (const std::string &p : ipctest::SplitLines(payloads))
            if (Shell("echo " + p + " | xxd -r -p").find("discovery/Bye<") != std::string::npos)
                n++;
        return n;
    }
    static std::string peer_;
    static ipctest::TempRoot *root_;
    static ipctest::Daemon *daemon_;
};

std::string OnvifNetwork::peer_;
ipctest::TempRoot *OnvifNetwork::root_ = nullptr;
ipctest::Daemon *OnvifNetwork::daemon_ = nullptr;

// The manual entry is sent even with FromDHCP true. One row of the Ntp test depends on this: its
// name must not be stored.
std::string SetNtp(const std::string &host, bool fromDhcp = false) {
    return std::string("<tds:SetNTP><tds:FromDHCP>") + (fromDhcp ? "true" : "false") +
           "</tds:FromDHCP><tds:NTPManual>" + host + "</tds:NTPManual></tds:SetNTP>";
}
std::string Host(const std::string &type, const std::string &element, const std::string &value) {
    return "<tt:Type>" + type + "</tt:Type><tt:" + element + ">" + value + "</tt:" + element + ">";
}
// An empty config still sends the NetworkInterface element, a request that changes nothing.
// InterfacesSet expects success without a reboot for it.
std::string SetInterface(const std::string &token, const std::string &config) {
    return "<tds:SetNetworkInterfaces><tds:InterfaceToken>" + token +
           "</tds:InterfaceToken><tds:NetworkInterface>" + config +
           "</tds:NetworkInterface></tds:SetNetworkInterfaces>";
}
// The fixed prefix length is 24 although the stored mask is 255.255.0.0. That matches what
// GetNetworkInterfaces reports, so sending back the current address counts as no change.
std::string Manual(const std::string &addr, bool enabled = true) {
    return std::string("<tt:IPv4>") + (enabled ? "<tt:Enabled>true</tt:Enabled>" : "") +
           "<tt:Manual><tt:Address>" + addr +
           "</tt:Address><tt:PrefixLength>24</tt:PrefixLength></tt:Manual><tt:DHCP>false</tt:DHCP></tt:IPv4>";
}
const char kDhcpOn[] = "<tt:IPv4><tt:Enabled>true</tt:Enabled><tt:DHCP>true</tt:DHCP></tt:IPv4>";

// First: what onvif-util reads of the settings stored before the start.
TEST_F(OnvifNetwork, OnvifUtilReadsNetworkAndTime) {
    // Runs of blanks squeezed: onvif-util aligns its values.
    std::string out = OnvifUtil("get network\\nget time\\nquit\\n", std::string(kEth) + " | tr -s ' '");
    for (const char *line : {"IP Address: 192.168.77.5\n", "Gateway: 192.168.77.1\n", "DNS: 192.168.77.53\n",
                             "DHCP: NO\n", "Time Set By: NTP\n", "NTP Server: time.example.org\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
}

TEST_F(OnvifNetwork, Access) {
    // Three outcomes are told apart: without a user, GetHostname works and GetDNS is turned away
    // at the HTTP level with 401. A User account may read the settings listed, but its writes come
    // back as a SOAP fault with status 400.
    struct Row {
        std::string body, user, password, status;
    } rows[] = {
        {"<tds:GetHostname/>", "", "", "200"},
        {"<tds:GetDNS/>", "", "", "401"},
        {"<tds:GetDNS/>", "viewer1", "viewpass", "200"},
        {"<tds:GetNetworkInterfaces/>", "viewer1", "viewpass", "200"},
        {"<tds:GetNTP/>", "viewer1", "viewpass", "200"},
        {"<tds:GetNetworkProtocols/>", "viewer1", "viewpass", "200"},
        {"<tds:GetNetworkDefaultGateway/>", "viewer1", "viewpass", "200"},
        {"<tds:SetHostname><tds:Name>viewer</tds:Name></tds:SetHostname>", "viewer1", "viewpass", "400"},
        {SetNtp(Host("DNS", "DNSname", "viewer.example")), "viewer1", "viewpass", "400"},
        {"<tds:SetDNS><tds:FromDHCP>true</tds:FromDHCP></tds:SetDNS>", "viewer1", "viewpass", "400"},
        {SetInterface("eth0", kDhcpOn), "viewer1", "viewpass", "400"},
        {"<tds:SetNetworkDefaultGateway><tds:IPv4Address>192.168.77.2</tds:IPv4Address>"
         "</tds:SetNetworkDefaultGateway>",
         "viewer1", "viewpass", "400"},
        {"<tds:SetNetworkProtocols><tds:NetworkProtocols><tt:Name>RTSP</tt:Name><tt:Enabled>true</tt:Enabled>"
         "<tt:Port>1554</tt:Port></tds:NetworkProtocols></tds:SetNetworkProtocols>",
         "viewer1", "viewpass", "400"},
    };
    // The whole settings file is compared after the loop, so a refused write that still stored
    // part of its values would be noticed.
    std::string before = Json(".");
    for (const Row &r : rows) {
        SCOPED_TRACE(r.body + " as " + r.user);
        EXPECT_EQ(Soap(r.body, kEth, r.user, r.password), r.status);
        if (r.status == "400") {
            EXPECT_EQ(Subcode(), "ter:NotAuthorized");
        }
    }
    EXPECT_EQ(Json("."), before);
    // The host name is read back through the service, because the comparison above covers
    // network.json alone and would not show that the refused SetHostname had an effect.
    ASSERT_EQ(Soap("<tds:GetHostname/>", kEth, ""), "200");
    EXPECT_EQ(X("string(//L:HostnameInformation/L:Name)"), "ipcam-test");
}

TEST_F(OnvifNetwork, Ntp) {
    ASSERT_EQ(Soap("<tds:GetNTP/>"), "200");
    EXPECT_EQ(X("string(//L:NTPInformation/L:FromDHCP)"), "false");
    EXPECT_EQ(X("string(//L:NTPManual/L:Type)"), "DNS");
    EXPECT_EQ(X("string(//L:NTPManual/L:DNSname)"), "time.example.org");

    // The name is longer than the camera stores: the row that sends it expects success and the
    // first 63 characters.
    const std::string name100(100, 'n');
    // Every row is checked against the stored server, so a refused row repeats the name left by
    // the row before it. GetNTP derives the type from the stored text rather than remembering it:
    // a text accepted as an IPv4 address is reported as such, and anything else as DNS.
    struct Row {
        std::string body, subcode, server, type;  // type: what GetNTP then answers
    } rows[] = {
        {SetNtp(Host("DNS", "DNSname", "pool.example")), "-", "pool.example", "DNS"},
        {SetNtp(Host("DNS", "DNSname", "10.0.0.1")), "ter:InvalidDnsName", "pool.example", "DNS"},
        {SetNtp(Host("IPv4", "IPv4Address", "300.1.1.1")), "ter:InvalidIPv4Address", "pool.example", "DNS"},
        {SetNtp(Host("IPv4", "IPv4Address", "abc")), "ter:InvalidIPv4Address", "pool.example", "DNS"},
        {SetNtp(Host("IPv4", "IPv4Address", "127.0.0.1")), "ter:InvalidIPv4Address", "pool.example", "DNS"},
        {SetNtp(Host("IPv6", "IPv6Address", "fe80::1")), "ter:InvalidIPv6Address", "pool.example", "DNS"},
        {SetNtp(Host("DNS", "DNSname", "")), "ter:InvalidDnsName", "pool.example", "DNS"},
        {SetNtp(Host("DNS", "DNSname", "other.example"), true), "-", "pool.example", "DNS"},
        {"<tds:SetNTP><tds:FromDHCP>false</tds:FromDHCP></tds:SetNTP>", "-", "pool.example", "DNS"},
        {SetNtp(Host("IPv4", "IPv4Address", "192.168.0.1")), "-", "192.168.0.1", "IPv4"},
        // Class 0: not an IPv4 address here, so a name.
        {SetNtp(Host("DNS", "DNSname", "0.0.0.0")), "-", "0.0.0.0", "DNS"},
        {SetNtp(Host("DNS", "DNSname", "127.0.0.1")), "-", "127.0.0.1", "DNS"},
        {SetNtp(Host("DNS", "DNSname", name100)), "-", name100.substr(0, 63), "DNS"},
        {SetNtp(Host("DNS", "DNSname", "pool.example")), "-", "pool.example", "DNS"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.body);
        Soap(r.body);
        // The subcode has to be read before the GetNTP below, which replaces answer.xml.
        EXPECT_EQ(Subcode(), r.subcode);
        EXPECT_EQ(Json(".NTP.Server"), "\"" + r.server + "\"");
        // The settings written before the start contain no Enable, so the 1 was filled in by the
        // camera.
        EXPECT_EQ(Json(".NTP.Enable"), "1") << "Enable never changes";
        ASSERT_EQ(Soap("<tds:GetNTP/>"), "200");
        EXPECT_EQ(X("string(//L:NTPManual/L:Type)"), r.type);
        EXPECT_EQ(X(r.type == "IPv4" ? "string(//L:NTPManual/L:IPv4Address)" : "string(//L:NTPManual/L:DNSname)"),
                  r.server);
    }
    // What jq and xmllint show of the two rows people look at first.
    EXPECT_EQ(Trim(Shell("jq -r .NTP.Server " + root_->path() + "/opt/config/network.json")), "pool.example");
    // The refused name is sent again because the loop's last answer belongs to GetNTP and holds no
    // fault.
    Soap(SetNtp(Host("DNS", "DNSname", "10.0.0.1")));
    EXPECT_EQ(Trim(Shell("xmllint --xpath 'string((//*[local-name()=\"Subcode\"]/*[local-name()=\"Value\"])[last()])' " +
                         File("answer.xml"))),
              "ter:InvalidDnsName");
}

TEST_F(OnvifNetwork, InterfacesRead) {
    struct Row {
        std::string addr, token, hw, dhcp, entry;
    } rows[] = {
        {kEth, "eth0", "02:11:22:33:44:55", "false", "Manual"},
        {kWlan, "wlan0", "02:AA:BB:CC:DD:EE", "true", "FromDHCP"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.addr);
        ASSERT_EQ(Soap("<tds:GetNetworkInterfaces/>", r.addr), "200");
        // The camera has two links but reports a single one, the one the request came in on. The
        // same request thus yields eth0 or wlan0 depending on the address.
        EXPECT_EQ(X("count(//L:NetworkInterfaces)"), "1");
        const std::string n = "//L:NetworkInterfaces";
        EXPECT_EQ(X("string(" + n + "/@token)"), r.token);
        EXPECT_EQ(X("string(" + n + "/L:Enabled)"), "true");
        EXPECT_EQ(X("string(" + n + "/L:Info/L:Name)"), r.token);
        // Both hardware addresses were set in lower case, while the answer gives them in upper
        // case.
        EXPECT_EQ(X("string(" + n + "/L:Info/L:HwAddress)"), r.hw);
        EXPECT_EQ(X("string(" + n + "/L:Info/L:MTU)"), "1500");
        EXPECT_EQ(X("string(" + n + "/L:IPv4/L:Enabled)"), "true");
        EXPECT_EQ(X("string(" + n + "/L:IPv4/L:Config/L:DHCP)"), r.dhcp);
        EXPECT_EQ(X("string(" + n + "/L:IPv4/L:Config/L:" + r.entry + "/L:Address)"), r.addr);
        // 24 although the stored mask is 255.255.0.0.
        EXPECT_EQ(X("string(" + n + "/L:IPv4/L:Config/L:" + r.entry + "/L:PrefixLength)"), "24");
        // The address appears either as a manual entry or as one from DHCP, and never as both.
        // Together with the check above, this shows that the other entry is absent.
        EXPECT_EQ(X("count(" + n + "/L:IPv4/L:Config/*[local-name()=\"Manual\" or local-name()=\"FromDHCP\"])"),
                  "1");
    }
}

TEST_F(OnvifNetwork, DnsAndGateway) {
    // These values hold before any row has run. The search domain "ipc" is not in the stored
    // settings, so it is the camera's default.
    ASSERT_EQ(Soap("<tds:GetDNS/>"), "200");
    EXPECT_EQ(X("string(//L:DNSInformation/L:FromDHCP)"), "false");
    EXPECT_EQ(X("string(//L:DNSInformation/L:SearchDomain)"), "ipc");
    EXPECT_EQ(X("string(//L:DNSManual/L:Type)"), "IPv4");
    EXPECT_EQ(X("string(//L:DNSManual/L:IPv4Address)"), "192.168.77.53");
    EXPECT_EQ(X("count(//L:DNSFromDHCP)"), "0");

    auto setDns = [](const std::string &inner) { return "<tds:SetDNS>" + inner + "</tds:SetDNS>"; };
    auto gateway = [](const std::string &inner) {
        return "<tds:SetNetworkDefaultGateway>" + inner + "</tds:SetNetworkDefaultGateway>";
    };
    auto v4 = [](const std::string &a) { return "<tds:IPv4Address>" + a + "</tds:IPv4Address>"; };
    // In eth the DHCP flag, the first DNS server and the gateway are joined by blanks. The changes
    // add up: the last row still expects the DNS server stored earlier. A wrong entry refuses the
    // whole request, as the first row shows with a valid IPv4 entry after the IPv6 one.
    struct Row {
        std::string body, subcode, eth;  // eth: the Ethernet record afterwards, "" for unchanged
    } rows[] = {
        {setDns("<tds:FromDHCP>false</tds:FromDHCP><tds:DNSManual><tt:Type>IPv6</tt:Type><tt:IPv6Address>fe80::1"
                "</tt:IPv6Address></tds:DNSManual><tds:DNSManual><tt:Type>IPv4</tt:Type><tt:IPv4Address>1.2.3.4"
                "</tt:IPv4Address></tds:DNSManual>"),
         "ter:InvalidIPv6Address", ""},
        {setDns("<tds:FromDHCP>false</tds:FromDHCP><tds:DNSManual><tt:Type>IPv4</tt:Type><tt:IPv4Address>1.2.3"
                "</tt:IPv4Address></tds:DNSManual>"),
         "ter:InvalidIPv4Address", ""},
        {setDns("<tds:FromDHCP>false</tds:FromDHCP><tds:DNSManual><tt:Type>IPv4</tt:Type><tt:IPv4Address>01.2.3.4 "
                "</tt:IPv4Address></tds:DNSManual>"),
         "ter:InvalidIPv4Address", ""},
        {setDns("<tds:FromDHCP>false</tds:FromDHCP>"), "-", ""},
        {setDns("<tds:FromDHCP>false</tds:FromDHCP><tds:DNSManual><tt:Type>IPv4</tt:Type><tt:IPv4Address>"
                "192.168.77.54</tt:IPv4Address></tds:DNSManual>"),
         "-", "0 192.168.77.54 192.168.77.1"},
        {gateway(v4("192.168.77.2") + v4("192.168.77.3")), "ter:InvalidGatewayAddress", ""},
        {gateway(""), "ter:InvalidGatewayAddress", ""},
        {gateway(v4("abc")), "ter:InvalidIPv4Address", ""},
        {gateway(v4("1.2.3.4.5")), "ter:InvalidIPv4Address", ""},
        {gateway(v4("192.168.77.1")), "-", ""},
        {gateway(v4("192.168.77.2")), "-", "0 192.168.77.54 192.168.77.2"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.body);
        // The record is taken anew for each row, since accepted rows change it.
        std::string before = Json(".Eth");
        Soap(r.body);
        EXPECT_EQ(Subcode(), r.subcode);
        if (r.eth.empty())
            EXPECT_EQ(Json(".Eth"), before);
        else
            EXPECT_EQ(Trim(Shell("jq -r '[.Eth.Dhcp,.Eth.Dns1,.Eth.Gateway]|map(tostring)|join(\" \")' " +
                                 root_->path() + "/opt/config/network.json")),
                      r.eth);
    }
    // The new gateway reaches the routing table, which GetNetworkDefaultGateway reads.
    ASSERT_TRUE(ipctest::WaitFor(
        [] {
            // Storing the gateway and changing the route are separate steps, so the answer is
            // asked for repeatedly. The count after the wait shows that the new route replaced the
            // old one instead of being added to it.
            Soap("<tds:GetNetworkDefaultGateway/>");
            return X("string(//L:NetworkGateway/L:IPv4Address)") == "192.168.77.2";
        },
        10s))
        << Shell("ip route");
    EXPECT_EQ(X("count(//L:NetworkGateway/L:IPv4Address)"), "1");

    // Over Wi-Fi only the search domain changes (cut to 15 characters).
    std::string before = Json(".");
    ASSERT_EQ(Soap(setDns("<tds:FromDHCP>false</tds:FromDHCP><tds:SearchDomain>wifi.example.org.lan</tds:SearchDomain>"
                          "<tds:DNSManual><tt:Type>IPv4</tt:Type><tt:IPv4Address>1.2.3.4</tt:IPv4Address>"
                          "</tds:DNSManual>"),
                   kWlan),
              "200");
    // A gateway sent over Wi-Fi is answered with success and stored nowhere in network.json, just
    // like the DNS server before it.
    ASSERT_EQ(Soap(gateway(v4("192.168.78.1")), kWlan), "200");
    EXPECT_EQ(Json("."), before);
    ASSERT_EQ(Soap("<tds:GetDNS/>", kWlan), "200");
    EXPECT_EQ(X("string(//L:DNSInformation/L:FromDHCP)"), "true");
    // Of "wifi.example.org.lan" the first 15 characters remain, which cuts the name inside "org".
    EXPECT_EQ(X("string(//L:DNSInformation/L:SearchDomain)"), "wifi.example.or");
    EXPECT_EQ(X("count(//L:DNSFromDHCP)"), "1");
    // A refused request still takes its search domain first.
    Soap(setDns("<tds:FromDHCP>false</tds:FromDHCP><tds:SearchDomain>eth.example</tds:SearchDomain>"
                "<tds:DNSManual><tt:Type>IPv4</tt:Type><tt:IPv4Address>abc</tt:IPv4Address></tds:DNSManual>"));
    EXPECT_EQ(Subcode(), "ter:InvalidIPv4Address");
    ASSERT_EQ(Soap("<tds:GetDNS/>"), "200");
    EXPECT_EQ(X("string(//L:DNSInformation/L:SearchDomain)"), "eth.example");
    // The DNS server is still the one stored by the rows, so of the refused request only the
    // search domain took effect.
    EXPECT_EQ(X("string(//L:DNSManual/L:IPv4Address)"), "192.168.77.54");
}

TEST_F(OnvifNetwork, Protocols) {
    // The entries become one line such as "HTTP:80:true RTSP:554:true", so order, port and flag
    // are checked in a single comparison.
    auto list = [] {
        EXPECT_EQ(Soap("<tds:GetNetworkProtocols/>"), "200");
        std::string s;
        int n = std::stoi(X("count(//L:NetworkProtocols)"));
        for (int i = 1; i <= n; i++) {
            std::string p = "//L:NetworkProtocols[" + std::to_string(i) + "]";
            s += (i > 1 ? " " : "") + X("concat(" + p + "/L:Name,\":\"," + p + "/L:Port,\":\"," + p + "/L:Enabled)");
        }
        return s;
    };
    EXPECT_EQ(list(), "HTTP:80:true RTSP:554:true");
    auto set = [](const std::string &name, bool enabled, const std::string &port) {
        return "<tds:SetNetworkProtocols><tds:NetworkProtocols><tt:Name>" + name + "</tt:Name><tt:Enabled>" +
               (enabled ? "true" : "false") + "</tt:Enabled><tt:Port>" + port +
               "</tt:Port></tds:NetworkProtocols></tds:SetNetworkProtocols>";
    };
    std::string before = Json(".Protocol");
    Soap(set("HTTPS", true, "443"));
    EXPECT_EQ(Subcode(), "ter:ServiceNotSupported");
    // 70000 does not fit a 16-bit port. Only the presence of a fault is required, not a particular
    // subcode, and the stored ports must be unchanged.
    Soap(set("RTSP", true, "70000"));
    EXPECT_EQ(X("count(//L:Fault)"), "1");
    EXPECT_EQ(Json(".Protocol"), before);
    EXPECT_EQ(list(), "HTTP:80:true RTSP:554:true");

    ASSERT_EQ(Soap(set("RTSP", true, "8554")), "200");
    EXPECT_EQ(Json(".Protocol.RtspPort"), "8554");
    EXPECT_EQ(list(), "HTTP:80:true RTSP:8554:true");
    std::string probe;
    // The port is stored at once, but the stream server needs time to listen on it, so it is
    // probed until video comes back. The ports stay changed for the rest of the suite.
    EXPECT_TRUE(ipctest::WaitFor(
        [&] {
            probe = Peer("timeout 20 ffprobe -v error -rtsp_transport tcp -select_streams v:0 -show_entries "
                         "stream=codec_name -of csv=p=0 rtsp://192.168.77.5:8554/stream0");
            return probe.find("h264") != std::string::npos;
        },
        40s))
        << probe;

    // The enabled flags live in the state image and reach onvif.cfg (offset
    // 2676) only with its next save, which a scope change makes.
    auto imageFlag = [] {
        // The four bytes are printed as one signed decimal number without the offset column, and
        // the padding blanks are removed.
        return Trim(Shell("od -An -t d4 -j 2676 -N 4 " + root_->path() + "/opt/config/onvif.cfg | tr -d ' '"));
    };
    EXPECT_EQ(imageFlag(), "1");
    ASSERT_EQ(Soap(set("HTTP", false, "80")), "200");
    EXPECT_EQ(list(), "HTTP:80:false RTSP:8554:true");
    EXPECT_EQ(Json(".Protocol.HttpPort"), "80");
    // The service already reports HTTP as disabled while the file still holds the old flag. If
    // this read 0, the flag would have been saved at once and the scope change below would prove
    // nothing.
    EXPECT_EQ(imageFlag(), "1");
    const std::string scope = "<tds:ScopeItem>onvif://www.onvif.org/location/saved</tds:ScopeItem>";
    ASSERT_EQ(Soap("<tds:AddScopes>" + scope + "</tds:AddScopes>"), "200");
    EXPECT_EQ(imageFlag(), "0");
    // The same scope is taken out again and HTTP is enabled once more, so that later tests find
    // the state they expect.
    ASSERT_EQ(Soap("<tds:RemoveScopes>" + scope + "</tds:RemoveScopes>"), "200");
    ASSERT_EQ(Soap(set("HTTP", true, "80")), "200");
}

TEST_F(OnvifNetwork, InterfacesSet) {
    // An empty reboot means that no such answer is expected, for a refused row or for SetDNS. The
    // rows depend on their order: turning DHCP on needs a reboot the first time and none when
    // repeated, because the second request changes nothing.
    struct Row {
        std::string body, subcode, reboot, eth;  // eth: "Dhcp IpAddr" afterwards
    } rows[] = {
        {SetInterface("wlan0", Manual("192.168.77.8")), "ter:InvalidNetworkInterface", "", "0 192.168.77.5"},
        {SetInterface("eth0",
                      "<tt:Link><tt:AutoNegotiation>true</tt:AutoNegotiation><tt:Speed>100</tt:Speed>"
                      "<tt:Duplex>Full</tt:Duplex></tt:Link>"),
         "ter:InvalidInterfaceType", "", "0 192.168.77.5"},
        {SetInterface("eth0", Manual("300.1.1.1")), "ter:InvalidIPv4Address", "", "0 192.168.77.5"},
        {SetInterface("eth0", Manual("0.1.2.3")), "ter:InvalidIPv4Address", "", "0 192.168.77.5"},
        {SetInterface("eth0", Manual("192.168.77.5")), "-", "false", "0 192.168.77.5"},
        {SetInterface("eth0", ""), "-", "false", "0 192.168.77.5"},
        // DHCP on (the lease answers the same address), again, then back to fixed.
        {SetInterface("eth0", kDhcpOn), "-", "true", "1 192.168.77.5"},
        {SetInterface("eth0", kDhcpOn), "-", "false", "1 192.168.77.5"},
        {SetInterface("eth0", Manual("192.168.77.5")), "-", "true", "0 192.168.77.5"},
        // SetDNS with FromDHCP also turns DHCP on; SetDNS then GetDNS read the lease's servers.
        {"<tds:SetDNS><tds:FromDHCP>true</tds:FromDHCP></tds:SetDNS>", "-", "", "1 192.168.77.5"},
        {SetInterface("eth0", "<tt:IPv4><tt:Manual><tt:Address>192.168.77.5</tt:Address><tt:PrefixLength>24"
                              "</tt:PrefixLength></tt:Manual></tt:IPv4>"),
         "-", "true", "0 192.168.77.5"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.body);
        std::string answer;
        // A row that moves eth0 to or from DHCP may find the address briefly gone.
        ASSERT_TRUE(ipctest::WaitFor([&] { return (answer = Soap(r.body)) != "000"; }, 20s));
        EXPECT_EQ(Subcode(), r.subcode);
        if (!r.reboot.empty()) {
            EXPECT_EQ(X("string(//L:SetNetworkInterfacesResponse/L:RebootNeeded)"), r.reboot);
        }
        EXPECT_EQ(Trim(Shell("jq -r '[.Eth.Dhcp,.Eth.IpAddr]|map(tostring)|join(\" \")' " + root_->path() +
                             "/opt/config/network.json")),
                  r.eth);
    }
    std::string net;
    // The last row goes back to fixed settings, and the next test needs eth0 reachable. The prefix
    // length is left open, as either mask will do here.
    EXPECT_TRUE(ipctest::WaitFor(
        [&] {
            net = Shell("ip -4 addr show dev eth0");
            return net.find("inet 192.168.77.5/") != std::string::npos;
        },
        20s))
        << net;
}

// Last: the address moves.
TEST_F(OnvifNetwork, ZzOnvifUtilMovesTheAddress) {
    // onvif-util sends the IPv4 element without Enabled. After the change it
    // asks the old address again and gives up only after its own time-out.
    std::string out;
    // The tool runs inside the function passed to Byes, so the capture is already going when the
    // address changes and stays open a little after the tool has ended.
    int byes = Byes([&] {
        out = OnvifUtil("set ip_address 192.168.77.6\\nquit\\n", kEth);
    });
    EXPECT_NE(out.find("IP Address has been changed"), std::string::npos) << out;
    EXPECT_EQ(byes, 1);
    EXPECT_EQ(Trim(Shell("jq -r .Eth.IpAddr " + root_->path() + "/opt/config/network.json")), "192.168.77.6");
    EXPECT_EQ(Json(".Eth.Dhcp"), "0");
    // The request goes to the new address and without a user, so it depends on nothing but the
    // camera being reachable there.
    EXPECT_TRUE(ipctest::WaitFor([] { return Soap("<tds:GetSystemDateAndTime/>", "192.168.77.6", "") == "200"; },
                                 20s));
    EXPECT_EQ(X("count(//L:UTCDateTime)"), "1");

    // Back with curl and an Enabled element: one Bye again.
    std::string status;
    // This request is sent to the address the camera has just moved to. Its answer has to arrive
    // before the address goes away again, which the status check after it confirms.
    byes = Byes([&] { status = Soap(SetInterface("eth0", Manual("192.168.77.5")), "192.168.77.6"); });
    // On failure the message carries the answer and at most the last 3000 characters of the
    // camera's output: with 5000 characters, the text starts at position 2000.
    EXPECT_EQ(status, "200") << ipctest::ReadFile(File("answer.xml")) << daemon_->Output().substr(
                                    daemon_->Output().size() > 3000 ? daemon_->Output().size() - 3000 : 0);
    EXPECT_EQ(X("string(//L:RebootNeeded)"), "true");
    EXPECT_EQ(byes, 1);
    EXPECT_EQ(Json(".Eth.IpAddr"), "\"192.168.77.5\"");
    // The wait leaves the camera back on its first address before the suite ends.
    EXPECT_TRUE(ipctest::WaitFor([] { return Soap("<tds:GetSystemDateAndTime/>", kEth, "") == "200"; }, 20s));
}

}  // namespace
