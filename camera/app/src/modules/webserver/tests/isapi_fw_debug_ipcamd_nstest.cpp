// ipcamd's firmware upload and debug operations seen by curl, xmllint,
// ffmpeg and numpy, with /data on file systems of its own (tmpfs mounts in
// the test's mount namespace).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <regex>
#include <string>

#include "test_support.h"

using namespace std::chrono_literals;

namespace {

// Runs a real ipcamd on a seeded temporary root and checks its web operations from outside. SetUp
// only seeds the root, so each test calls Start before its first request. An answer travels as one
// string from Curl to Status and Body, and Xml then reads values out of the body. The tests also
// look at what the daemon leaves behind: files below the root, its output, its exit status and the
// board call log. TearDown stops the daemon first and then detaches whatever is still mounted on
// /data.
const char kAdmin[] = "--digest -u admin:qelto ";
const char kBase[] = "http://127.0.0.1/ISAPI/";

class IsapiOpsIpcamd : public ::testing::Test {
protected:
    void SetUp() override {
        ipctest::Shell(ipctest::SourceDir() + "/scripts/seed-root.sh " + root_.path());
    }
    void TearDown() override {
        // UpdateReboot ends the daemon by itself, so only one that still runs is signalled and
        // waited for.
        if (daemon_.Running()) {
            daemon_.Signal(SIGTERM);
            EXPECT_NE(daemon_.WaitExit(30s), -1);
        }
        // The result is ignored because most tests mount nothing here. The mount has to go before
        // root_ is destroyed, and MNT_DETACH takes it away even while it is busy.
        umount2(root_("/data").c_str(), MNT_DETACH);
    }
    void Start() {
        ASSERT_TRUE(daemon_.Start({ipctest::IpcamdPath()},
                                  {{"IPCAM_ROOT", root_.path()}, {"IPCAM_WEBS_TIMEOUT_MS", "1000"}}));
        // The port is probed only after this output has appeared; a request sent earlier could
        // meet a daemon that is still starting.
        ASSERT_TRUE(daemon_.WaitForOutput("][FactoryTestStart", 30s)) << daemon_.Output();
        ASSERT_TRUE(ipctest::WaitForTcpPort(80, 10s));
    }
    std::string Curl(const std::string &args) {
        return ipctest::Shell("curl -s -i --max-time 30 " + args + " 2>&1");
    }
    // With --digest, curl -i prints the headers of the 401 challenge as well as those of the final
    // answer, so the search runs from the end. Text without a blank line comes back whole.
    static std::string Body(const std::string &ans) {
        size_t p = ans.rfind("\r\n\r\n");
        return p == std::string::npos ? ans : ans.substr(p + 4);
    }
    // Takes the last status line, which skips the 401 of the digest exchange. "HTTP/1.1 " has 9
    // characters, so "HTTP/1.1 200 OK" gives "200"; without a status line the result is empty.
    static std::string Status(const std::string &ans) {
        size_t p = ans.rfind("HTTP/1.1 ");
        return p == std::string::npos ? "" : ans.substr(p + 9, 3);
    }
    // xmllint's value of xpath in the document (empty xpath: well-formed only).
    std::string Xml(const std::string &doc, const std::string &xpath, bool *ok = nullptr) {
        ipctest::WriteFile(root_("/doc.xml"), doc);
        int st = 0;
        // The XPath stands in single quotes for the shell and so must not contain one. Error text
        // lands in the result too, which is why ok is needed to tell a value from a failure.
        std::string out = ipctest::Shell(
            (xpath.empty() ? "xmllint --noout " : "xmllint --xpath '" + xpath + "' ") + root_("/doc.xml") + " 2>&1",
            &st);
        if (ok != nullptr)
            *ok = st == 0;
        if (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    // The auth text goes straight in front of -X, so it must end with a blank, as kAdmin does.
    std::string Upload(const std::string &method, const std::string &file, const std::string &auth = kAdmin) {
        return Curl(auth + "-X " + method + " -F file=@" + file + " " + kBase + "Upload/Update");
    }
    // cmp also fails when either file is missing, so true means that both exist and match byte for
    // byte.
    bool Same(const std::string &a, const std::string &b) {
        int st = 0;
        ipctest::Shell("cmp -s " + a + " " + b, &st);
        return st == 0;
    }
    // Patterns that match nothing only cause ls errors, which are dropped, so an empty string
    // means no leftovers.
    std::string TempFiles() { return ipctest::Shell("ls " + root_("/tmp") + "/*.tmp " + root_("/data") + "/*.part 2>/dev/null"); }
    void Package(const std::string &path, size_t bytes) {
        ipctest::Shell("head -c " + std::to_string(bytes) + " /dev/urandom > " + path);
    }
    ipctest::TempRoot root_{"/dev/shm"};
    ipctest::Daemon daemon_;
};

TEST_F(IsapiOpsIpcamd, UploadLandsWhole) {
    Start();
    const std::string pkg = root_("/pkg.swu"), dst = root_("/data/software.swu");
    Package(pkg, 3 * 1024 * 1024);
    std::string a = Upload("POST", pkg);
    ASSERT_EQ(Status(a), "200") << a;
    bool ok = false;
    EXPECT_EQ(Xml(Body(a), "string(/ResponseStatus/RequestURL)", &ok), "/ISAPI/Upload/Update");
    EXPECT_TRUE(ok);
    EXPECT_TRUE(Same(pkg, dst));

    // /data on a file system of its own: the package is copied into place.
    ASSERT_EQ(mount("tmpfs", root_("/data").c_str(), "tmpfs", 0, "size=16m"), 0) << strerror(errno);
    // The new mount hides the package stored above, so dst starts out missing. The size, 2097159
    // bytes, is no multiple of a block, so the copy ends with a short piece.
    Package(pkg, 2 * 1024 * 1024 + 7);
    a = Upload("POST", pkg);
    EXPECT_EQ(Status(a), "200") << a;
    EXPECT_TRUE(Same(pkg, dst));
    EXPECT_EQ(TempFiles(), "");

    // A full disk: 500, the older package whole, no half package.
    ASSERT_EQ(umount2(root_("/data").c_str(), MNT_DETACH), 0);
    // 1 MiB cannot hold the package of just over 2 MiB, but it has room for the 4096-byte older
    // one.
    ASSERT_EQ(mount("tmpfs", root_("/data").c_str(), "tmpfs", 0, "size=1m"), 0);
    Package(dst, 4096);
    // The reference copy lies outside /data, where the failing upload cannot touch it.
    ipctest::Shell("cp " + dst + " " + root_("/old.swu"));
    a = Upload("POST", pkg);
    EXPECT_EQ(Status(a), "500") << a;
    EXPECT_EQ(Xml(Body(a), "string(/ResponseStatus/RequestURL)"), "/ISAPI/Upload/Update");
    EXPECT_TRUE(Same(root_("/old.swu"), dst));
    EXPECT_EQ(TempFiles(), "");
    EXPECT_TRUE(daemon_.WaitForOutput("Cannot rename uploaded file: ", 5s));

    // A PUT with a file writes no document and stores nothing.
    ipctest::Shell("rm -f " + dst);
    a = Upload("PUT", pkg);
    EXPECT_EQ(Status(a), "200") << a;
    EXPECT_EQ(Body(a), "");
    EXPECT_FALSE(ipctest::FileExists(dst));

    // Only the administrator.
    ipctest::WriteFile(root_("/user.xml"),
                       "<AddUsr><UserName>op</UserName><PassWord>op-pass1</PassWord><Privilege>2</Privilege></AddUsr>");
    a = Curl(std::string(kAdmin) + "-X PUT --data-binary @" + root_("/user.xml") + " " + kBase +
             "UserManagement/UsrConfig");
    ASSERT_EQ(Status(a), "200") << a;
    a = Upload("POST", pkg, "--digest -u op:op-pass1 ");
    EXPECT_EQ(Status(a), "403") << a;
    EXPECT_FALSE(ipctest::FileExists(dst));
}

TEST_F(IsapiOpsIpcamd, UpdateReboot) {
    Start();
    // No package has been uploaded yet: the HTTP status is 500 while the document still says 1 and
    // OK, and the daemon keeps running.
    std::string a = Curl(std::string(kAdmin) + "-X POST " + kBase + "Upload/UpdateReboot");
    EXPECT_EQ(Status(a), "500") << a;
    EXPECT_EQ(Xml(Body(a), "concat(/ResponseStatus/StatusCode,/ResponseStatus/StatusString)"), "1OK");
    EXPECT_TRUE(daemon_.Running());
    ipctest::WriteFile(root_("/pkg.swu"), "package");
    ASSERT_EQ(Status(Upload("POST", root_("/pkg.swu"))), "200");
    a = Curl(std::string(kAdmin) + "-X POST " + kBase + "Upload/UpdateReboot");
    EXPECT_EQ(Status(a), "200") << a;
    EXPECT_EQ(Xml(Body(a), "string(/ResponseStatus/RequestURL)"), "/ISAPI/Upload/UpdateReboot");
    // -1 means that the daemon did not exit in time; any other value is a wait status to be
    // decoded.
    int st = daemon_.WaitExit(60s);
    ASSERT_NE(st, -1) << "ipcamd did not stop";
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    std::string calls = ipctest::ReadFile(root_("/var/board/calls.log"));
    size_t u = calls.find("urlmisc local"), r = calls.find("reboot");
    EXPECT_NE(u, std::string::npos) << calls;
    EXPECT_NE(r, std::string::npos) << calls;
}

TEST_F(IsapiOpsIpcamd, Captures) {
    Start();
    const std::string www = root_("/web/var/www");
    std::string name;
    for (int i = 0; i < 2; i++) {
        // Names have a resolution of one second. Without the pause both captures could share a
        // name, and the listing below would not show that the older file was removed.
        if (i > 0)
            sleep(1);
        std::string a = Curl(std::string(kAdmin) + "-X POST " + kBase + "Debug/YUVCapture");
        ASSERT_EQ(Status(a), "200") << a;
        bool ok = false;
        name = Xml(Body(a), "string(/YUVCapture/filename)", &ok);
        EXPECT_TRUE(ok) << a;
        EXPECT_TRUE(std::regex_match(name, std::regex("[0-9]{8}-[0-9]{6}\\.yuv"))) << name;
    }
    EXPECT_EQ(ipctest::Shell("cd " + www + " && ls *.yuv"), name + "\n");

    EXPECT_EQ(Status(Curl("http://127.0.0.1/" + name)), "401");
    std::string got = root_("/got.yuv");
    int st = 0;
    // With -f an HTTP error becomes a failing exit status instead of an error page saved as the
    // picture.
    ipctest::Shell("curl -s -f --max-time 30 " + std::string(kAdmin) + "-o " + got + " http://127.0.0.1/" + name, &st);
    EXPECT_EQ(st, 0);
    EXPECT_TRUE(Same(got, www + "/" + name));
    std::string png = root_("/out.png");
    // The raw file has no header, so pixel format and size must be given here. One NV12 frame
    // takes 1920 * 1080 * 3 / 2 = 3110400 bytes.
    ipctest::Shell("ffmpeg -v error -y -f rawvideo -pix_fmt nv12 -s 1920x1080 -i " + got + " -frames:v 1 " + png,
                   &st);
    EXPECT_EQ(st, 0);
    // The last number is 1 only if the pixel values vary, so a picture of a single flat colour
    // fails.
    std::string dev = ipctest::Shell("/usr/bin/python3 -c \"import cv2,sys; im=cv2.imread(sys.argv[1]); "
                                     "print(im.shape[1], im.shape[0], int(im.std() > 1))\" " + png);
    EXPECT_EQ(dev, "1920 1080 1\n");

    // Channel 1 has no role on the simulated camera; the two test stubs fail.
    for (const char *op : {"RawCapture", "Aspstop", "AOtest"}) {
        SCOPED_TRACE(op);
        std::string a = Curl(std::string(kAdmin) + "-X POST " + kBase + "Debug/" + op);
        EXPECT_EQ(Status(a), "400");
        EXPECT_TRUE(Body(a).find("<Debug><Stream>0</Stream><Success>0</Success></Debug>") != std::string::npos) << a;
        bool ok = false;
        Xml(Body(a), "", &ok);
        EXPECT_TRUE(ok);
    }
    EXPECT_EQ(ipctest::Shell("cd " + www + " && ls *.raw 2>/dev/null"), "");
    EXPECT_TRUE(ipctest::FileExists(www + "/" + name));
}

// Peak frequency and frame count of a 16 kHz 16-bit PCM file.
std::string Tone(const std::string &path) {
    // Prints the count of whole 1024-sample frames and the strongest frequency. For 102400 samples
    // that is 100 frames with bins 0.15625 Hz apart, so a 1000 Hz tone peaks in bin 6400 and
    // prints "100 1000".
    return ipctest::Shell("/usr/bin/python3 -c \"import numpy as n,sys; s=n.fromfile(sys.argv[1],'<i2'); "
                          "f=abs(n.fft.rfft(s)); print(len(s)//1024, round(n.argmax(f)*16000/len(s)))\" " +
                          path);
}

TEST_F(IsapiOpsIpcamd, AudioTests) {
    Start();
    std::string a = Curl(std::string(kAdmin) + "-X POST " + kBase + "Debug/Audiotest");
    EXPECT_EQ(Status(a), "200") << a;
    EXPECT_EQ(Xml(Body(a), "string(/Debug/Success)"), "1");
    EXPECT_EQ(Tone(root_("/tmp/audio_in.pcm")), "100 1000\n");
    a = Curl(std::string(kAdmin) + "-X PUT " + kBase + "Debug/ASPtest");
    EXPECT_EQ(Status(a), "200") << a;
    EXPECT_TRUE(ipctest::FileExists(root_("/tmp/audio_ref.pcm")));

    // Audio input off.
    daemon_.Signal(SIGTERM);
    ASSERT_NE(daemon_.WaitExit(30s), -1);
    std::string cfg = root_("/opt/config/audio.json");
    int st = 0;
    // Sets WorkMode to 0 in every object that has one. The result goes through a second file
    // because the shell would empty the input before jq read it, and mv runs only if jq succeeded.
    ipctest::Shell("jq '(.. | objects | select(has(\"WorkMode\")) | .WorkMode) |= 0' " + cfg + " > " + cfg +
                       ".new && mv " + cfg + ".new " + cfg,
                   &st);
    ASSERT_EQ(st, 0);
    // SetUp is not run again, so the second daemon starts on the same root with the edited file.
    Start();
    a = Curl(std::string(kAdmin) + "-X POST " + kBase + "Debug/Audiotest");
    EXPECT_EQ(Status(a), "400") << a;
}

}  // namespace
