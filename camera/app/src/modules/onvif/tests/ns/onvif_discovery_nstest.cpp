// WS-Discovery of ipcamd on a veth "eth0" (192.168.77.5, MAC
// 02:11:22:33:44:55) whose peer end lives in a second network namespace
// (192.168.77.9) where the clients run: tshark, Debian's onvif-util and a
// python3 WS-Discovery client.
#include "../onvif_test_util.h"
#include "onvif_topology.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using ipctest::Shell;

namespace {

// The last twelve digits are the MAC address that SetUpTestSuite gives eth0, so the two must
// change together.
const char kIdentity[] = "urn:uuid:72CF19BA-5524-4BA7-9B85-021122334455";
const char kXAddrs[] = "http://192.168.77.5:8005/onvif/device_service";
// Compared as one string, so the order of the items and the blank at the end are both part of what
// is expected.
const char kScopes[] = "onvif://www.onvif.org/Profile/Streaming onvif://www.onvif.org/type/video_encoder "
                       "onvif://www.onvif.org/type/audio_encoder onvif://www.onvif.org/type/NetworkVideoTransmitter "
                       "onvif://www.onvif.org/type/ptz onvif://www.onvif.org/name/IPCamera "
                       "onvif://www.onvif.org/hardware/V91QZ-TR770 onvif://www.onvif.org/location/country/China ";

using onviftopo::Trim;

// One ipcamd serves the whole suite, so the peer, the capture, the root and the daemon are static.
// The tests send it messages but do not restart it or change its settings, which lets them share
// it.
class OnvifDiscovery : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The MAC goes in before ipcamd starts, because the expected identity ends in it. The
        // closing echo runs only if each step of the chain worked, so comparing with "ok" checks
        // them all.
        ASSERT_EQ(Shell("ip link set eth0 address 02:11:22:33:44:55 && ip addr add 192.168.77.5/24 dev eth0 && "
                        "ip link set eth0 up && ip route add 224.0.0.0/4 dev eth0 && echo ok"),
                  "ok\n");
        // The client namespace: a child of its own network namespace.
        ASSERT_NO_FATAL_FAILURE(onviftopo::StartPeer(&peer_));
        root_ = new ipctest::TempRoot("/dev/shm");
        capture_ = root_->path() + "/start.pcap";
        // tshark listens before ipcamd starts, for the Hello burst.
        tshark_ = Trim(Peer("tshark -q -i eth0-peer -f 'udp port 3702' -w " + capture_ +
                            " >/dev/null 2>&1 & echo $!"));
        // The capture file appears once tshark has started writing. Launching ipcamd before that
        // could lose the first Hello.
        ASSERT_TRUE(ipctest::WaitFor([] { return ipctest::FileExists(capture_); }, 20s));
        // ipcamd runs eth0 itself (DHCP by default): the link's DHCP server
        // gives it the same address; the multicast route follows once the
        // lease names a gateway.
        ASSERT_NO_FATAL_FAILURE(onviftopo::WriteLease(root_->path()));
        daemon_ = new ipctest::Daemon;
        ASSERT_TRUE(daemon_->Start({ipctest::IpcamdPath()}, {{"IPCAM_ROOT", root_->path()}}));
        // Three waits in a row: the HTTP port, then eth0, then an answered probe. An open port
        // alone says nothing about discovery, so the tests start only after a client in the other
        // namespace has had a match.
        ASSERT_TRUE(ipctest::WaitForTcpPort(8005, 30s)) << daemon_->Output();
        ASSERT_NO_FATAL_FAILURE(onviftopo::WaitForEth0());
        ASSERT_TRUE(ipctest::WaitFor([] { return Probe("").find("match") == 0; }, 20s));
    }
    static void TearDownTestSuite() {
        // Setup may have failed before the daemon was created, and this still runs then. Deleting
        // the null pointers further down does no harm.
        if (daemon_ != nullptr) {
            daemon_->Signal(SIGTERM);
            EXPECT_NE(daemon_->WaitExit(20s), -1) << "ipcamd did not stop";
        }
        Shell("kill " + peer_ + " 2>/dev/null");
        delete daemon_;
        delete root_;
    }
    // A command in the client namespace.
    static std::string Peer(const std::string &cmd) { return onviftopo::Peer(peer_, cmd); }
    // The arguments are pasted into a shell command, so callers put their own quotes around values
    // with blanks. Errors from the script join the output, which makes a broken client fail the
    // comparison with "match" or "fault" and leaves its message to read.
    static std::string Probe(const std::string &args) {
        return Trim(Shell("nsenter -t " + peer_ + " -n /usr/bin/python3 " + ipctest::SourceDir() +
                          "/camera/app/src/modules/onvif/tests/wsd_client.py probe " + args + " 2>&1"));
    }
    static std::string peer_, tshark_, capture_;
    static ipctest::TempRoot *root_;
    static ipctest::Daemon *daemon_;
};

std::string OnvifDiscovery::peer_, OnvifDiscovery::tshark_, OnvifDiscovery::capture_;
ipctest::TempRoot *OnvifDiscovery::root_ = nullptr;
ipctest::Daemon *OnvifDiscovery::daemon_ = nullptr;

TEST_F(OnvifDiscovery, ThreeHellosAtStart) {
    // An interrupt lets tshark finish the file in order, and the pause gives it time to do so
    // before the file is read. The capture ends here for the rest of the suite.
    Shell("kill -INT " + tshark_ + "; sleep 1");
    // The filter keeps what the camera sent to the multicast group, so the probes from the peer
    // during setup drop out. Each line left is a time, a tab and the payload in hex.
    std::string lines = Shell("tshark -r " + capture_ +
                              " -Y 'ip.src==192.168.77.5 && ip.dst==239.255.255.250 && udp.dstport==3702' "
                              "-T fields -e frame.time_relative -e udp.payload 2>/dev/null");
    std::vector<double> times;
    std::istringstream in(lines);
    std::string line;
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos);
        std::string xml = Shell("echo " + line.substr(tab + 1) + " | xxd -r -p");
        // The action address ends in discovery/Hello right before its closing tag, so the trailing
        // bracket ties the match to the end of that text. Other multicast messages are skipped and
        // not counted.
        if (xml.find("discovery/Hello<") == std::string::npos)
            continue;
        times.push_back(std::stod(line.substr(0, tab)));
        std::string file = root_->path() + "/hello.xml";
        ipctest::WriteFile(file, xml);
        // local-name() makes the lookup independent of the prefixes the camera picks, and string()
        // takes the first match inside the Hello.
        auto x = [&](const std::string &e) {
            return Trim(Shell("xmllint --xpath 'string(//*[local-name()=\"Hello\"]//*[local-name()=\"" + e +
                              "\"])' " + file + " 2>&1"));
        };
        EXPECT_EQ(x("Address"), kIdentity);
        EXPECT_EQ(x("XAddrs"), kXAddrs);
        EXPECT_EQ(x("Types"), "tdn:NetworkVideoTransmitter");
        EXPECT_EQ(x("MetadataVersion"), "10");
        EXPECT_EQ(x("Scopes"), kScopes);
    }
    ASSERT_EQ(times.size(), 3u) << lines;
    // The bound lies below the nominal 20 ms to leave room for timing jitter: times of 0.000,
    // 0.018 and 0.040 pass with gaps of 0.018 and 0.022, while a gap of 0.010 fails. No upper
    // bound is checked.
    for (size_t i = 1; i < times.size(); i++)
        EXPECT_GE(times[i] - times[i - 1], 0.015) << "20 ms apart";
}

TEST_F(OnvifDiscovery, OnvifUtilFindsTheCameraTwice) {
    // The second round shows that answering one search does not stop the camera from answering the
    // next. The timeout keeps a hanging tool from blocking the suite.
    for (int round = 0; round < 2; round++) {
        std::string out = Peer("timeout 30 onvif-util -a");
        EXPECT_NE(out.find("Found 1 cameras"), std::string::npos) << out;
        // The host name comes from GetHostname (the test's UTS namespace).
        EXPECT_NE(out.find("192.168.77.5 ipcam-test(IPCamera V91QZ-TR770)"), std::string::npos) << out;
    }
}

TEST_F(OnvifDiscovery, ProbeMatchAsXml) {
    // The client runs in another network namespace but sees the same files, so it can save the
    // answer under this root for xmllint to read here.
    std::string file = root_->path() + "/match.xml";
    ASSERT_EQ(Probe("--save " + file).rfind("match ok ", 0), 0u);
    auto x = [&](const std::string &expr) { return Trim(Shell("xmllint --xpath '" + expr + "' " + file + " 2>&1")); };
    // The address is looked up at any depth below ProbeMatch, but Scopes must be a direct child of
    // it.
    EXPECT_EQ(x("string(//*[local-name()=\"ProbeMatch\"]//*[local-name()=\"Address\"])"), kIdentity);
    EXPECT_EQ(x("string(//*[local-name()=\"ProbeMatch\"]/*[local-name()=\"Scopes\"])"), kScopes);
    EXPECT_EQ(x("string(//*[local-name()=\"Header\"]/*[local-name()=\"Action\"])"),
              "http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches");
    // The lookups above ignore namespaces, so these two pin them: discovery for the body and the
    // 2004/08 addressing version for the header.
    EXPECT_EQ(x("namespace-uri(//*[local-name()=\"ProbeMatches\"])"), "http://schemas.xmlsoap.org/ws/2005/04/discovery");
    EXPECT_EQ(x("namespace-uri(//*[local-name()=\"RelatesTo\"])"), "http://schemas.xmlsoap.org/ws/2004/08/addressing");
}

TEST_F(OnvifDiscovery, ProbeMatching) {
    const std::string root = "onvif://www.onvif.org/";
    std::string nineteen, longItem = root + "type/" + std::string(73, 'x');
    // Repeats one scope the camera has, each with a blank after it, so a twentieth item can be
    // appended directly. type/ptz is a scope of the camera too, which leaves the count as the
    // reason for that row's fault.
    for (int i = 0; i < 19; i++)
        nineteen += root + "type/video_encoder ";
    ASSERT_EQ(longItem.size(), 100u);
    // The scope rows show that every item must match, in whichever order the unknown one stands.
    // "type" alone fails although scopes continue from it, a leading blank fails, and an unknown
    // matching rule fails even with a scope that would match.
    struct Row {
        std::string args;
        std::string expect;  // "match" or "fault <subcode>"
    } rows[] = {
        {"", "match"},
        {"--wsa5", "match"},
        {"--scopes '" + root + "type/video_encoder'", "match"},
        {"--scopes '" + root + "type/video_encoder " + root + "name/Other'", "fault ter:InvArgs"},
        {"--scopes '" + root + "name/Other " + root + "type/video_encoder'", "fault ter:InvArgs"},
        {"--scopes '" + root + "type'", "fault ter:InvArgs"},
        {"--scopes ' " + root + "type/video_encoder'", "fault ter:InvArgs"},
        {"--scopes '" + root + "type/video_encoder' --matchby http://x/InvalidMatchRule", "fault ter:InvArgs"},
        {"--scopes '" + nineteen + "'", "match"},
        {"--scopes '" + nineteen + root + "type/ptz'", "fault ter:InvArgs"},  // 20 items
        {"--scopes '" + longItem + "'", "fault ter:InvArgs"},                 // 100 characters
        {"--types dp0:NetworkVideoTransmitter", "match"},
    };
    std::string lastId;
    for (const Row &r : rows) {
        std::string out = Probe(r.args);
        SCOPED_TRACE(r.args + " -> " + out);
        if (r.expect == "match") {
            // rfind with position 0 tests for a prefix. The fields after it are split at blanks,
            // in the fixed order the client prints them.
            ASSERT_EQ(out.rfind("match ok ", 0), 0u);
            std::istringstream f(out);
            std::string kind, rel, id, addr, types, xaddrs;
            f >> kind >> rel >> id >> addr >> types >> xaddrs;
            // lastId starts out empty, so the first match has nothing to repeat. After that, each
            // match is compared with the one before it.
            EXPECT_NE(id, lastId) << "a fresh MessageID per ProbeMatches";
            EXPECT_EQ(id.rfind("urn:uuid:", 0), 0u);
            EXPECT_EQ(addr, kIdentity);
            EXPECT_EQ(types, "tdn:NetworkVideoTransmitter");  // dp0 and tdn name the same namespace
            EXPECT_EQ(xaddrs, kXAddrs);
            lastId = id;
        } else {
            EXPECT_EQ(out, r.expect);
        }
    }
}

TEST_F(OnvifDiscovery, NoiseLeavesTheThreadServing) {
    Shell("nsenter -t " + peer_ + " -n /usr/bin/python3 " + ipctest::SourceDir() +
          "/camera/app/src/modules/onvif/tests/wsd_client.py noise --target 192.168.77.5 --count 1000");
    // Another device's messages and faults get no answer.
    for (const char *body : {"<d:Hello/>", "<d:Bye/>", "<d:Resolve/>", "<d:ProbeMatches/>", "<s:Fault/>"}) {
        // The escaped quotes have to survive the shell's double quotes; Python then sees plain
        // quotes inside a single-quoted byte string.
        std::string env = std::string("<s:Envelope xmlns:s=\\\"http://www.w3.org/2003/05/soap-envelope\\\" "
                                      "xmlns:d=\\\"http://schemas.xmlsoap.org/ws/2005/04/discovery\\\"><s:Body>") +
                          body + "</s:Body></s:Envelope>";
        // socket(2,2) is an IPv4 datagram socket on Linux. The line breaks in the text are real
        // ones, because Python does not allow try after a semicolon. An answer within one second
        // would be printed as bytes, so "none" means silence.
        std::string out = Shell("nsenter -t " + peer_ + " -n /usr/bin/python3 -c \"import socket; s=socket.socket(2,2); "
                                "s.sendto(b'" + env + "', ('192.168.77.5', 3702)); s.settimeout(1)\n"
                                "try: print(s.recv(9000))\nexcept Exception: print('none')\" 2>&1");
        EXPECT_EQ(out, "none\n") << body;
    }
    // Silence alone could also mean that the thread had died, so a normal probe must still get its
    // match.
    EXPECT_EQ(Probe("").rfind("match ok ", 0), 0u);
}

}  // namespace
