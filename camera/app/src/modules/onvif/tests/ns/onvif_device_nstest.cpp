// Device service of ipcamd in the discovery topology: eth0 at 192.168.77.5,
// the clients (curl, xmllint, Debian's onvif-util, tshark) in a second
// network namespace at 192.168.77.9. The daemon runs with TZ matching the
// store's Timezone (28800).
#include "../onvif_test_util.h"
#include "onvif_topology.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using ipctest::Shell;

namespace {

const char kAddr[] = "192.168.77.5";
// Port 8005 is repeated in the port wait of SetUpTestSuite and in the XAddr values the tests
// expect, so a change here has to be made there too.
const char kUrl[] = "http://192.168.77.5:8005/onvif/device_service";

using onviftopo::Trim;

// All tests share one daemon, one client namespace and one configuration tree, set up once for the
// suite. What a test stores is still there for the next, so they build on definition order:
// several put a setting back at their end, and the test that ends the daemon comes last. Requests
// go through Soap, which leaves its answer in answer.xml; X and Subcode read that file, so an
// answer must be checked before the next request overwrites it.
class OnvifDevice : public ::testing::Test {
protected:
    // The order matters: the interface, the peer and the lease are in place before the daemon
    // starts, and the waits go from the TCP port to eth0 to a Probe answer. The
    // ASSERT_NO_FATAL_FAILURE wrappers are needed because a failed ASSERT inside a helper returns
    // from that helper alone.
    static void SetUpTestSuite() {
        // Shell hands back output, so the final echo turns the success of the whole && chain into
        // text that can be compared.
        ASSERT_EQ(Shell("ip link set eth0 address 02:11:22:33:44:55 && ip link set eth0 up && echo ok"),
                  "ok\n");
        ASSERT_NO_FATAL_FAILURE(onviftopo::StartPeer(&peer_));
        root_ = new ipctest::TempRoot("/dev/shm");
        ASSERT_NO_FATAL_FAILURE(onviftopo::WriteLease(root_->path()));
        daemon_ = new ipctest::Daemon;
        // A POSIX TZ offset counts westward, so CST-8 lies eight hours east of UTC: 8 * 3600 =
        // 28800, the value in the store.
        ASSERT_TRUE(
            daemon_->Start({ipctest::IpcamdPath()}, {{"IPCAM_ROOT", root_->path()}, {"TZ", "CST-8"}}));
        ASSERT_TRUE(ipctest::WaitForTcpPort(8005, 30s)) << daemon_->Output();
        ASSERT_NO_FATAL_FAILURE(onviftopo::WaitForEth0());
        // onvif-util finds the camera by a Probe first.
        ASSERT_TRUE(ipctest::WaitFor(
            [] {
                // rfind with position 0 tests whether the output starts with "match". The lambda
                // needs no capture since peer_ is static.
                return Shell("nsenter -t " + peer_ + " -n /usr/bin/python3 " + ipctest::SourceDir() +
                             "/camera/app/src/modules/onvif/tests/wsd_client.py probe 2>&1")
                           .rfind("match", 0) == 0;
            },
            20s));
    }
    static void TearDownTestSuite() {
        // The pointer is null when the set-up failed before creating the daemon, and Running()
        // guards against signalling one that a test has already ended.
        if (daemon_ != nullptr && daemon_->Running()) {
            daemon_->Signal(SIGTERM);
            EXPECT_NE(daemon_->WaitExit(20s), -1) << "ipcamd did not stop";
        }
        Shell("kill " + peer_ + " 2>/dev/null");
        // The daemon object goes before the temporary root, so the tree outlives the process that
        // works in it.
        delete daemon_;
        delete root_;
    }
    static std::string Peer(const std::string &cmd) { return onviftopo::Peer(peer_, cmd); }
    static std::string File(const std::string &name) { return root_->path() + "/" + name; }
    // One request from the client namespace with curl (HTTP digest when a
    // user is given); the answer lands in answer.xml; returns the HTTP status.
    static std::string Soap(const std::string &body, const std::string &user = "admin",
                            const std::string &password = "qelto") {
        // The body travels in a file, so its quotes and angle brackets never pass through a shell.
        // The envelope binds the prefixes s, tds and tt; a test body can use these without
        // declaring them.
        ipctest::WriteFile(File("request.xml"),
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope "
                           "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                           "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
                           "xmlns:tt=\"http://www.onvif.org/ver10/schema\"><s:Body>" +
                               body + "</s:Body></s:Envelope>");
        // An empty user leaves the digest option out and the request goes anonymously, which is
        // how the tests tell open operations from those that need a login.
        std::string auth = user.empty() ? "" : "--digest -u " + user + ":" + password + " ";
        // The answer body goes to the file through -o, which leaves the status from -w as the sole
        // output, such as "200". With digest, curl answers the 401 challenge itself and reports
        // the status of the last exchange.
        return Trim(Peer("curl -s -o " + File("answer.xml") + " -w '%{http_code}' " + auth +
                         "-H 'Content-Type: application/soap+xml' --data-binary @" + File("request.xml") +
                         " " + kUrl));
    }
    // XPath over answer.xml by local names: X("count(//L:Service)").
    static std::string X(std::string expr) {
        for (size_t at = expr.find("L:"); at != std::string::npos; at = expr.find("L:")) {
            size_t end = at + 2;
            // The cast is needed because isalnum is undefined for a negative char.
            while (end < expr.size() && (isalnum(static_cast<unsigned char>(expr[end])) || expr[end] == '_'))
                end++;
            expr.replace(at, end - at, "*[local-name()=\"" + expr.substr(at + 2, end - at - 2) + "\"]");
        }
        // The expression stands in single quotes for the shell, so it may contain double quotes
        // but no single ones. Error output is merged in, so a parse error shows up in the failed
        // comparison.
        return Trim(Shell("xmllint --xpath '" + expr + "' " + File("answer.xml") + " 2>&1"));
    }
    // The innermost fault subcode of answer.xml, "-" when it has none.
    static std::string Subcode() {
        // Subcodes nest, and an inner one comes later in the document, so the last Value of the
        // whole set is the innermost. The outer parentheses matter: without them last() would
        // count within each Subcode separately.
        std::string s = X("string((//L:Subcode/L:Value)[last()])");
        // The dash stands for a success answer as well as for a fault without a subcode, so rows
        // that must succeed can name it as their expected value.
        return s.empty() ? "-" : s;
    }
    static std::string Json(const std::string &file, const std::string &filter) {
        // jq prints strings with their quotes and numbers bare, which is why expected strings
        // carry escaped quotes and numbers do not.
        return Trim(Shell("jq -c '" + filter + "' " + root_->path() + "/opt/config/" + file + " 2>&1"));
    }
    // Counts discovery messages of a kind (Hello or Bye) sent while fn runs.
    template <typename Fn>
    static int Announcements(const std::string &kind, Fn fn) {
        std::string cap = File("cap.pcap");
        // An old capture has to go first, because the wait below takes the existence of the file
        // as the sign that tshark has started.
        Shell("rm -f " + cap);
        // The backslash keeps the first shell from expanding $!, so the shell that put tshark in
        // the background prints its process id.
        std::string pid = Trim(
            Peer("tshark -q -i eth0-peer -f 'udp port 3702' -w " + cap + " >/dev/null 2>&1 & echo \\$!"));
        // EXPECT is used since ASSERT compiles only in functions returning void, and this one
        // returns the count.
        EXPECT_TRUE(ipctest::WaitFor([&] { return ipctest::FileExists(cap); }, 20s));
        Shell("sleep 1");
        fn();
        // Each announcement first reads the interfaces through the board's
        // programs, which take seconds on a loaded host.
        Shell("sleep 5");
        // An interrupt lets tshark finish and close its file. The kill -0 loop below sends no
        // signal but tests whether the process still exists, so the capture is read after its
        // writer has gone.
        Peer("kill -INT " + pid);
        ipctest::WaitFor([&] { return Peer("kill -0 " + pid + " 2>/dev/null || echo gone") == "gone\n"; },
                         10s);
        // The filter keeps what the camera sends to port 3702. Answers to a Probe go back to the
        // port the client sent from and are left out. Each packet gives one line of hex.
        std::string payloads = Shell("tshark -r " + cap +
                                     " -Y 'ip.src==192.168.77.5 && udp.dstport==3702' -T fields "
                                     "-e udp.payload 2>/dev/null");
        int n = 0;
        last_ = "";
        for (const std::string &p : ipctest::SplitLines(payloads)) {
            std::string xml = Shell("echo " + p + " | xxd -r -p");
            // The "<" after the kind is the start of a closing tag, so the match is on element
            // text that ends in the kind, as the action URI of the message does.
            if (xml.find("discovery/" + kind + "<") != std::string::npos) {
                n++;
                // Keeps the last matching message for the caller to inspect; it was cleared above,
                // so it never holds one from an earlier capture.
                last_ = xml;
            }
        }
        return n;
    }
    // These are static because gtest builds a new fixture object for each test, while the set-up
    // runs once and without an object.
    static std::string peer_, last_;
    static ipctest::TempRoot *root_;
    static ipctest::Daemon *daemon_;
};

std::string OnvifDevice::peer_, OnvifDevice::last_;
ipctest::TempRoot *OnvifDevice::root_ = nullptr;
ipctest::Daemon *OnvifDevice::daemon_ = nullptr;

TEST_F(OnvifDevice, OnvifUtilConnects) {
    // The doubled backslashes leave \n for printf to expand, so the tool reads one command per
    // line from its input and then quits; timeout ends it if it hangs.
    std::string out = Peer("printf 'get capabilities\\nquit\\n' | timeout 60 onvif-util -u admin -p qelto " +
                           std::string(kAddr));
    EXPECT_NE(out.find("found host: 192.168.77.5"), std::string::npos) << out;
    EXPECT_NE(out.find("successfully connected to host"), std::string::npos) << out;
    EXPECT_NE(out.find("serial: V91QZ-20211221001"), std::string::npos) << out;
    EXPECT_NE(out.find("event_service:   POST /onvif/events HTTP/1.1"), std::string::npos) << out;
    // With a wrong password the session has to fail at the device information, an operation that
    // refuses a request without a valid login.
    out = Peer("printf 'quit\\n' | timeout 60 onvif-util -u admin -p wrong " + std::string(kAddr));
    EXPECT_NE(out.find("ERROR: get device information"), std::string::npos) << out;
}

TEST_F(OnvifDevice, Services) {
    // ns and path run in parallel: index i names the same service in both, in the order the answer
    // lists them. XPath counts from 1, hence the i + 1 below.
    const char *ns[] = {"ver10/device/wsdl", "ver10/events/wsdl", "ver20/imaging/wsdl",
                        "ver10/media/wsdl",  "ver20/ptz/wsdl",    "ver20/media/wsdl"};
    const char *path[] = {"device_service", "events", "imaging", "media", "ptz", "Media2"};
    for (bool caps : {false, true}) {
        SCOPED_TRACE(caps);
        ASSERT_EQ(Soap(std::string("<tds:GetServices><tds:IncludeCapability>") + (caps ? "true" : "false") +
                           "</tds:IncludeCapability></tds:GetServices>",
                       ""),
                  "200");
        EXPECT_EQ(X("count(//L:GetServicesResponse/L:Service)"), "6");
        for (int i = 0; i < 6; i++) {
            std::string s = "//L:Service[" + std::to_string(i + 1) + "]";
            EXPECT_EQ(X("string(" + s + "/L:Namespace)"), std::string("http://www.onvif.org/") + ns[i]);
            EXPECT_EQ(X("string(" + s + "/L:XAddr)"),
                      std::string("http://192.168.77.5:8005/onvif/") + path[i]);
            EXPECT_EQ(X("concat(" + s + "/L:Version/L:Major,\".\"," + s + "/L:Version/L:Minor)"), "22.6");
            // The Capabilities element must appear just when the request asked for it.
            EXPECT_EQ(X("count(" + s + "/L:Capabilities/*)"), caps ? "1" : "0");
        }
    }
    // These rows read the answer of the loop's last pass, the one with capabilities included, so
    // that pass must stay last. X ignores namespaces, so they are checked through namespace-uri.
    // EFlip is matched by local name because a plain @EFlip finds only attributes in no namespace.
    struct Row {
        std::string xpath, value;
    } rows[] = {
        {"string(//L:Service[1]/L:Capabilities/L:Capabilities/L:Security/@MaxUsers)", "16"},
        {"namespace-uri(//L:Service[1]/L:Capabilities/L:Capabilities/L:Security)",
         "http://www.onvif.org/ver10/device/wsdl"},
        {"string(//L:Service[1]//L:Network/@NTP)", "1"},
        {"string(//L:Service[1]//L:System/@FirmwareUpgrade)", "true"},
        {"string(//L:Service[2]/L:Capabilities/L:Capabilities/@MaxPullPoints)", "5"},
        {"namespace-uri(//L:Service[3]/L:Capabilities/*)", "http://www.onvif.org/ver20/imaging/wsdl"},
        {"string(//L:Service[4]//L:ProfileCapabilities/@MaximumNumberOfProfiles)", "4"},
        {"string(//L:Service[5]/L:Capabilities/*/@*[local-name()=\"EFlip\"])", "false"},
        {"namespace-uri(//L:Service[5]/L:Capabilities/*/@*[local-name()=\"EFlip\"])",
         "http://www.onvif.org/ver10/schema"},
        {"string(//L:Service[6]//L:ProfileCapabilities/@ConfigurationsSupported)",
         "VideoSource VideoEncoder Metadata PTZ"},
        {"namespace-uri(//L:Service[6]/L:Capabilities/*)", "http://www.onvif.org/ver20/media/wsdl"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(X(r.xpath), r.value) << r.xpath;
    ASSERT_EQ(Soap("<tds:GetServiceCapabilities/>", ""), "200");
    EXPECT_EQ(X("string(//L:GetServiceCapabilitiesResponse/L:Capabilities/L:Security/@MaxUserNameLength)"),
              "15");
    EXPECT_EQ(X("string(//L:GetServiceCapabilitiesResponse/L:Capabilities/L:System/@DiscoveryBye)"), "true");
    EXPECT_EQ(X("string(//L:GetServiceCapabilitiesResponse/L:Capabilities/L:Network/@Dot1XConfigurations)"),
              "0");
}

TEST_F(OnvifDevice, Capabilities) {
    struct Row {
        std::string category;  // "" for none
        std::string parts;     // the child elements of Capabilities, or the fault subcode
    } rows[] = {
        {"", "Device Events Imaging Media PTZ"},
        {"All", "Device Events Imaging Media PTZ"},
        {"Media", "Media"},
        {"Events", "Events"},
        {"Analytics", "fault ter:NoSuchService"},
        {"Bogus", "fault -"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.category);
        std::string body = r.category.empty() ? "<tds:GetCapabilities/>"
                                              : "<tds:GetCapabilities><tds:Category>" + r.category +
                                                    "</tds:Category></tds:GetCapabilities>";
        std::string status = Soap(body, "");
        // A row starting with "fault" needs a status other than 200. The subcode is compared only
        // when the row names one; "fault -" leaves it open.
        if (r.parts.rfind("fault", 0) == 0) {
            EXPECT_NE(status, "200");
            if (r.parts != "fault -") {
                EXPECT_EQ("fault " + Subcode(), r.parts);
            }
            continue;
        }
        ASSERT_EQ(status, "200");
        // Joins the child names in document order, so a missing, extra or misplaced category fails
        // the comparison.
        std::string names;
        int n = std::stoi(X("count(//L:GetCapabilitiesResponse/L:Capabilities/*)"));
        for (int i = 1; i <= n; i++)
            names += (i > 1 ? " " : "") +
                     X("local-name(//L:GetCapabilitiesResponse/L:Capabilities/*[" + std::to_string(i) + "])");
        EXPECT_EQ(names, r.parts);
        if (r.parts.find("Media") != std::string::npos) {
            EXPECT_EQ(X("string(//L:Media/L:XAddr)"), "http://192.168.77.5:8005/onvif/media");
            EXPECT_EQ(X("string(//L:Media/L:StreamingCapabilities/L:RTP_RTSP_TCP)"), "true");
        }
        if (r.parts.find("Device") != std::string::npos) {
            EXPECT_EQ(X("string(//L:Device/L:System/L:RemoteDiscovery)"), "true");
            EXPECT_EQ(X("string(//L:Device/L:System/L:SupportedVersions/L:Major)"), "22");
        }
    }
}

TEST_F(OnvifDevice, DateAndTime) {
    ASSERT_EQ(Soap("<tds:GetSystemDateAndTime/>", ""), "200");
    EXPECT_EQ(X("string(//L:TimeZone/L:TZ)"), "CST-08:00:00");
    long got = std::stol(X("concat(//L:UTCDateTime/L:Date/L:Year,\"\")"));
    EXPECT_GE(got, 2024);
    // Builds a text such as "2025-6-1 10:20:30", which date reads as UTC. Comparing seconds since
    // the epoch with a margin of 2 allows for the time the request and the commands take.
    std::string stamp =
        X("concat(//L:UTCDateTime/L:Date/L:Year,\"-\",//L:UTCDateTime/L:Date/L:Month,\"-\","
          "//L:UTCDateTime/L:Date/L:Day,\" \",//L:UTCDateTime/L:Time/L:Hour,\":\","
          "//L:UTCDateTime/L:Time/L:Minute,\":\",//L:UTCDateTime/L:Time/L:Second)");
    long answered = std::stol(Shell("date -u -d '" + stamp + "' +%s"));
    long now = std::stol(Shell("date -u +%s"));
    EXPECT_LE(std::labs(now - answered), 2) << stamp;

    // Time zone texts: (TZ, accepted).
    struct Tz {
        std::string tz;
        bool ok;
    } tzs[] = {{"CST-8", true},
               {"CST-08:00", true},
               {"GMT+08", false},
               {"+08", false},
               {std::string(40, 'A') + "-8", false},
               {"", false}};
    for (const Tz &t : tzs) {
        SCOPED_TRACE(t.tz);
        Soap(
            "<tds:SetSystemDateAndTime><tds:DateTimeType>NTP</tds:DateTimeType><tds:DaylightSavings>false"
            "</tds:DaylightSavings><tds:TimeZone><tt:TZ>" +
            t.tz + "</tt:TZ></tds:TimeZone></tds:SetSystemDateAndTime>");
        // The HTTP status is not looked at here; the subcode alone tells accepted from refused.
        EXPECT_EQ(Subcode(), t.ok ? "-" : "ter:InvalidTimeZone");
    }
    // Both accepted texts mean eight hours east and the refused ones must store nothing, so the
    // value is still 28800.
    EXPECT_EQ(Json("network.json", ".NTP.Timezone"), "28800");

    // Manual with each field just outside its range.
    struct Field {
        // The order is time before date, as in the request: {24, 0, 0, 2025, 1, 1} is hour 24 on 1
        // January 2025. Each row has one bad field, so a refusal can be pinned to it.
        int h, mi, s, y, mo, d;
    } bad[] = {{24, 0, 0, 2025, 1, 1}, {0, 60, 0, 2025, 1, 1}, {0, 0, 60, 2025, 1, 1},
               {-1, 0, 0, 2025, 1, 1}, {0, 0, 0, 2025, 13, 1}, {0, 0, 0, 2025, 0, 1},
               {0, 0, 0, 2025, 1, 32}, {0, 0, 0, 2025, 1, 0},  {0, 0, 0, -1, 1, 1}};
    auto manual = [](const Field &f) {
        return "<tds:SetSystemDateAndTime><tds:DateTimeType>Manual</"
               "tds:DateTimeType><tds:DaylightSavings>false"
               "</tds:DaylightSavings><tds:UTCDateTime><tt:Time><tt:Hour>" +
               std::to_string(f.h) + "</tt:Hour><tt:Minute>" + std::to_string(f.mi) +
               "</tt:Minute><tt:Second>" + std::to_string(f.s) + "</tt:Second></tt:Time><tt:Date><tt:Year>" +
               std::to_string(f.y) + "</tt:Year><tt:Month>" + std::to_string(f.mo) + "</tt:Month><tt:Day>" +
               std::to_string(f.d) + "</tt:Day></tt:Date></tt:UTCDateTime></tds:SetSystemDateAndTime>";
    };
    for (const Field &f : bad) {
        Soap(manual(f));
        EXPECT_EQ(Subcode(), "ter:InvalidDateTime") << manual(f);
    }
    // Still 1 after the refused requests: a bad manual time must not switch NTP off.
    EXPECT_EQ(Json("network.json", ".NTP.Enable"), "1");
    // A valid manual time sets the clock through the board layer to that
    // UTC second and turns NTP off.
    ASSERT_EQ(Soap(manual({10, 20, 30, 2025, 6, 1})), "200");
    EXPECT_EQ(Json("network.json", ".NTP.Enable"), "0");
    std::string calls = ipctest::ReadFile(root_->path() + "/var/board/calls.log");
    // 2025-06-01 10:20:30 UTC is second 1748773230. Had the time been taken as local, eight hours
    // ahead, the log would show 1748744430 instead.
    EXPECT_NE(calls.find(Trim(Shell("date -u -d '2025-06-01 10:20:30' +%s"))), std::string::npos) << calls;
    ASSERT_EQ(Soap("<tds:GetSystemDateAndTime/>", ""), "200");
    EXPECT_EQ(X("string(//L:DateTimeType)"), "Manual");
    // Turns NTP back on for the tests that follow, and shows that a request without a TimeZone is
    // accepted.
    ASSERT_EQ(
        Soap("<tds:SetSystemDateAndTime><tds:DateTimeType>NTP</tds:DateTimeType><tds:DaylightSavings>false"
             "</tds:DaylightSavings></tds:SetSystemDateAndTime>"),
        "200");
    EXPECT_EQ(Json("network.json", ".NTP.Enable"), "1");
}

TEST_F(OnvifDevice, DeviceInformationWithUsernameToken) {
    ASSERT_EQ(Soap("<tds:GetDeviceInformation/>", ""), "401");
    // Here the login travels inside the SOAP message as a username token instead of HTTP digest.
    // The printed body is written to answer.xml so that X can read it.
    std::string out = Shell("/usr/bin/python3 " + onviftest::ClientPath() +
                            " --mode wsse --op GetDeviceInformation --print-body 2>&1");
    ipctest::WriteFile(File("answer.xml"), out);
    EXPECT_EQ(X("string(//L:Manufacturer)"), "Corvane");
    EXPECT_EQ(X("string(//L:Model)"), "IPCamera");
    EXPECT_EQ(X("string(//L:SerialNumber)"), "V91QZ-20211221001");
    EXPECT_EQ(X("string(//L:HardwareId)"), "V91QZ-TR770");
}

TEST_F(OnvifDevice, ScopesAndDiscoveryMode) {
    const std::string city = "onvif://www.onvif.org/location/city/Test";
    // The request runs inside the capture, so the Hello it causes is counted; exactly one is
    // expected.
    int hellos = Announcements("Hello", [&] {
        EXPECT_EQ(Soap("<tds:AddScopes><tds:ScopeItem>" + city + "</tds:ScopeItem></tds:AddScopes>"), "200");
    });
    EXPECT_EQ(hellos, 1);
    ipctest::WriteFile(File("hello.xml"), last_);
    std::string scopes =
        Trim(Shell("xmllint --xpath 'string(//*[local-name()=\"Scopes\"])' " + File("hello.xml") + " 2>&1"));
    // Trailing blanks are dropped so that the tail of the list can be compared with the new scope,
    // which must come last.
    while (!scopes.empty() && scopes.back() == ' ')
        scopes.pop_back();
    EXPECT_GE(scopes.size(), city.size());
    EXPECT_EQ(scopes.substr(scopes.size() - city.size()), city);
    ASSERT_EQ(Soap("<tds:GetScopes/>"), "200");
    EXPECT_EQ(X("count(//L:Scopes)"), "9");
    EXPECT_EQ(X("string(//L:Scopes[9]/L:ScopeDef)"), "Configurable");
    // onvif.cfg: ScopeNum at offset 8.
    EXPECT_EQ(Trim(Shell("od -An -t d4 -j 8 -N 4 " + root_->path() + "/opt/config/onvif.cfg | tr -d ' '")),
              "9");

    // The rows run in order and each count builds on the one before: adding a scope that exists
    // keeps 9, the refused rows keep 9, and the two removals give 8 and then 7.
    struct Row {
        std::string body, subcode, count;
    } rows[] = {
        {"<tds:AddScopes><tds:ScopeItem>onvif://www.onvif.org/type/ptz</tds:ScopeItem></tds:AddScopes>", "-",
         "9"},
        {"<tds:SetScopes><tds:Scopes>onvif://www.onvif.org/name/IPCamera</tds:Scopes></tds:SetScopes>",
         "ter:FixedScope", "9"},
        {"<tds:RemoveScopes><tds:ScopeItem>onvif://www.onvif.org/type/ptz</tds:ScopeItem></tds:RemoveScopes>",
         "ter:FixedScope", "9"},
        {"<tds:RemoveScopes><tds:ScopeItem>onvif://x/none</tds:ScopeItem></tds:RemoveScopes>", "ter:NoScope",
         "9"},
        {"<tds:RemoveScopes><tds:ScopeItem>" + city + "</tds:ScopeItem></tds:RemoveScopes>", "-", "8"},
        {"<tds:RemoveScopes><tds:ScopeItem>onvif://www.onvif.org/location/country/China</tds:ScopeItem>"
         "</tds:RemoveScopes>",
         "-", "7"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.body);
        Soap(r.body);
        EXPECT_EQ(Subcode(), r.subcode);
        if (r.subcode == "ter:FixedScope" && r.body.find("Remove") != std::string::npos) {
            // The first Value is the outer subcode. A refused removal must nest ter:FixedScope
            // inside ter:OperationProhibited.
            EXPECT_EQ(X("string((//L:Subcode/L:Value)[1])"), "ter:OperationProhibited");
        }
        Soap("<tds:GetScopes/>");
        EXPECT_EQ(X("count(//L:Scopes)"), r.count);
    }
    std::string many;
    // All 14 names are new, so with the 7 scopes left the list would grow to 21, which must be
    // refused.
    for (int i = 0; i < 14; i++)
        many += "<tds:ScopeItem>onvif://www.onvif.org/location/n" + std::to_string(i) + "</tds:ScopeItem>";
    Soap("<tds:AddScopes>" + many + "</tds:AddScopes>");
    EXPECT_EQ(Subcode(), "ter:TooManyScopes");

    const std::string non =
        "<tds:SetDiscoveryMode><tds:DiscoveryMode>NonDiscoverable</tds:DiscoveryMode>"
        "</tds:SetDiscoveryMode>";
    // The same mode is set twice but one Bye is expected: the message marks the change of mode,
    // not each request.
    int byes = Announcements("Bye", [&] {
        EXPECT_EQ(Soap(non), "200");
        EXPECT_EQ(Soap(non), "200");
    });
    EXPECT_EQ(byes, 1);
    Soap("<tds:GetDiscoveryMode/>");
    EXPECT_EQ(X("string(//L:DiscoveryMode)"), "NonDiscoverable");
    std::string out = Peer("timeout 30 onvif-util -a");
    EXPECT_NE(out.find("Found 0 cameras"), std::string::npos) << out;
    // Returning to Discoverable must announce itself once. It is also needed later, as the host
    // name test finds the camera by a search.
    hellos = Announcements("Hello", [&] {
        EXPECT_EQ(Soap("<tds:SetDiscoveryMode><tds:DiscoveryMode>Discoverable</tds:DiscoveryMode>"
                       "</tds:SetDiscoveryMode>"),
                  "200");
    });
    EXPECT_EQ(hellos, 1);
}

TEST_F(OnvifDevice, Users) {
    auto user = [](const std::string &name, const std::string &pw, const std::string &level) {
        return "<tds:User><tt:Username>" + name + "</tt:Username><tt:Password>" + pw +
               "</tt:Password><tt:UserLevel>" + level + "</tt:UserLevel></tds:User>";
    };
    ASSERT_EQ(Soap("<tds:CreateUsers>" + user("viewer1", "viewpass", "User") + "</tds:CreateUsers>"), "200");
    // A user is stored as one comma-separated string; this is the first custom user.
    EXPECT_EQ(Json("users.json", ".Users.CustomUser[0]"), "\"viewer1,viewpass,0,2\"");
    // The login of viewer1 is valid, so the answer is 400 with ter:NotAuthorized rather than 401:
    // the level is too low, not the password wrong.
    EXPECT_EQ(Soap("<tds:CreateUsers>" + user("viewer2", "viewpass", "User") + "</tds:CreateUsers>",
                   "viewer1", "viewpass"),
              "400");
    EXPECT_EQ(Subcode(), "ter:NotAuthorized");
    // A snapshot of the whole file, compared after each refused row. It also covers the request
    // that names viewer3 twice: the first of the pair must not be stored either.
    std::string before = Json("users.json", ".");
    struct Row {
        std::string body, subcode;
    } rows[] = {
        {"<tds:CreateUsers>" + user("abc", "viewpass", "User") + "</tds:CreateUsers>",
         "ter:UsernameTooShort"},
        {"<tds:CreateUsers>" + user("abcdefghijklmnop", "viewpass", "User") + "</tds:CreateUsers>",
         "ter:UsernameTooLong"},
        {"<tds:CreateUsers>" + user("viewer3", "abcdefghijklmnop", "User") + "</tds:CreateUsers>",
         "ter:PasswordTooLong"},
        {"<tds:CreateUsers>" + user("viewer3", "abc", "User") + "</tds:CreateUsers>", "ter:Password"},
        {"<tds:CreateUsers>" + user("viewer3", "viewpass", "Anonymous") + "</tds:CreateUsers>",
         "ter:AnonymousNotAllowed"},
        {"<tds:CreateUsers>" + user("viewer3", "viewpass", "User") + user("viewer3", "viewpass", "User") +
             "</tds:CreateUsers>",
         "ter:UsernameClash"},
        {"<tds:DeleteUsers><tds:Username>admin</tds:Username></tds:DeleteUsers>", "ter:FixedUser"},
        {"<tds:DeleteUsers><tds:Username>nobody</tds:Username></tds:DeleteUsers>", "ter:UsernameMissing"},
        {"<tds:SetUser>" + user("nobody", "viewpass", "User") + "</tds:SetUser>", "ter:UsernameMissing"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.body);
        Soap(r.body);
        EXPECT_EQ(Subcode(), r.subcode);
        EXPECT_EQ(Json("users.json", "."), before) << "a refused request stores nothing";
    }
    std::string fifteen;
    // Starting at 10 gives names of equal length, many10 to many24. With admin and viewer1 that
    // makes 17 users, one more than the 16 reported as MaxUsers.
    for (int i = 0; i < 15; i++)
        fifteen += user("many" + std::to_string(10 + i), "viewpass", "User");
    Soap("<tds:CreateUsers>" + fifteen + "</tds:CreateUsers>");
    EXPECT_EQ(Subcode(), "ter:TooManyUsers");
    // The administrator's level can be set; GetUsers still says Administrator.
    ASSERT_EQ(Soap("<tds:SetUser>" + user("admin", "qelto", "Operator") + "</tds:SetUser>"), "200");
    ASSERT_EQ(Soap("<tds:GetUsers/>"), "200");
    EXPECT_EQ(X("count(//L:GetUsersResponse/L:User)"), "2");
    EXPECT_EQ(X("count(//L:Password)"), "0");
    EXPECT_EQ(X("string(//L:User[L:Username=\"admin\"]/L:UserLevel)"), "Administrator");
    EXPECT_EQ(X("string(//L:User[L:Username=\"viewer1\"]/L:UserLevel)"), "User");
    ASSERT_EQ(Soap("<tds:DeleteUsers><tds:Username>viewer1</tds:Username></tds:DeleteUsers>"), "200");
    EXPECT_EQ(Json("users.json", ".Users.UserNum"), "1");
    // The file holds passwords, so after all the rewrites its mode must still limit it to its
    // owner.
    EXPECT_EQ(Trim(Shell("stat -c %a " + root_->path() + "/opt/config/users.json")), "600");
}

TEST_F(OnvifDevice, HostName) {
    const std::string name = "camera-front-door-left-x";  // 24 characters
    const std::string longName = name + "y";
    ASSERT_EQ(longName.size(), 25u);
    EXPECT_EQ(Soap("<tds:SetHostname><tds:Name>" + longName + "</tds:Name></tds:SetHostname>", ""), "401");
    ASSERT_EQ(Soap("<tds:SetHostname><tds:Name>" + longName + "</tds:Name></tds:SetHostname>"), "200");
    ASSERT_EQ(Soap("<tds:GetHostname/>", ""), "200");
    // A name that is too long is accepted and cut: of the 25 characters the first 19 stay,
    // "camera-front-door-l".
    EXPECT_EQ(X("string(//L:HostnameInformation/L:Name)"), longName.substr(0, 19));
    EXPECT_EQ(X("string(//L:HostnameInformation/L:FromDHCP)"), "false");
    std::string out = Peer("timeout 30 onvif-util -a");
    // The cut name must also reach clients that search the network, not just those that ask for it
    // over SOAP.
    EXPECT_NE(out.find("192.168.77.5 " + longName.substr(0, 19) + "(IPCamera V91QZ-TR770)"),
              std::string::npos)
        << out;
    // An empty name is no error; it brings back the name "IPC".
    ASSERT_EQ(Soap("<tds:SetHostname><tds:Name></tds:Name></tds:SetHostname>"), "200");
    ASSERT_EQ(Soap("<tds:GetHostname/>", ""), "200");
    EXPECT_EQ(X("string(//L:HostnameInformation/L:Name)"), "IPC");
}

// Last: the factory default ends the daemon.
TEST_F(OnvifDevice, ZzFactoryDefault) {
    // A plain reboot request must end in a fault without a Detail element and leave the daemon
    // running, since the next request still needs it.
    Soap("<tds:SystemReboot/>");
    EXPECT_EQ(X("count(//L:Fault)"), "1");
    EXPECT_EQ(X("count(//L:Detail)"), "0");
    ASSERT_EQ(Soap("<tds:SetSystemFactoryDefault><tds:FactoryDefault>Hard</tds:FactoryDefault>"
                   "</tds:SetSystemFactoryDefault>"),
              "200");
    // The 200 comes first and the daemon ends afterwards by itself, so this waits without sending
    // a signal.
    EXPECT_NE(daemon_->WaitExit(30s), -1) << "ipcamd did not end";
    EXPECT_NE(ipctest::ReadFile(root_->path() + "/var/board/calls.log").find("reboot"), std::string::npos);
    // The whole configuration directory goes, not just its files, together with the four data
    // directories. No other test of this suite could run after this.
    for (const char *tree :
         {"/data/facedb", "/data/face_result", "/data/cardb", "/data/car_result", "/opt/config"})
        EXPECT_FALSE(ipctest::FileExists(root_->path() + tree)) << tree;
}

}  // namespace
