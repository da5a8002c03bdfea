// The updater against a local HTTPS server, in the test's own namespaces: a
// test CA is made trusted by mounting a folder that holds it over
// /etc/ssl/certs, the server is python3's http.server wrapped in TLS, and
// the program runs offscreen with its boxes answered by the answer hook and
// its window driven by the script driver.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "downloadmanager.h"
#include "test_support.h"
#include "updater/core.h"

namespace {

using ipctest::FileExists;
using ipctest::MakeDirs;
using ipctest::ReadFile;
using ipctest::Shell;
using ipctest::WriteFile;

constexpr int kPort = 8443;       // the test CA's server
constexpr int kOtherPort = 8444;  // a server whose certificate another CA signed

std::string g_dir;  // everything of this run

struct File {
    std::string name;   // below the case's server folder and in "info"
    std::string bytes;  // the decoded content
};

// Turns three bytes into four characters of six bits each and pads the rest: "one" gives "b25l",
// "x" gives "eA==". The casts matter where `char` is signed, since a byte such as 0xff would
// otherwise shift in as a negative number.
std::string base64(const std::string &bytes) {
    static const char *a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as `i + 2 < size`, because `size - 2` would wrap round for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v =
            (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
    }
    // Zero, one or two bytes are left here; with none, neither branch runs and no padding is
    // added.
    if (bytes.size() - i == 1) {
        const unsigned v = (unsigned char)bytes[i] << 16;
        out += {a[v >> 18], a[(v >> 12) & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], '='};
    }
    return out;
}

// The texts go in unescaped, so a caller writes JSON escapes itself: the C++ literal
// "/..\\\\evil.dll" is "/..\\evil.dll" in the JSON and holds one backslash once parsed.
std::string entryJson(const std::string &pcPath, const std::string &hash, const std::string &serverPath) {
    return "{\"pcPath\": \"" + pcPath + "\", \"hash\": \"" + hash + "\", \"serverPath\": \"" + serverPath +
           "\"}";
}

std::string infoJson(const std::vector<std::string> &entries) {
    std::string s = "{\"info\": [";
    for (size_t i = 0; i < entries.size(); ++i) {
        s += (i ? ",\n  " : "\n  ") + entries[i];
    }
    return s + "\n]}\n";
}

// Runs the real updater program against servers shared by the suite. Each case has its own server,
// program and tool folder named after the test, so cases do not see each other's files; within a
// case, `serve` and `settings` prepare a state and `run` starts the program on it, as often as
// needed.
class Updater : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The CA mount must stay inside the namespaces that nsrun.sh makes.
        ASSERT_STREQ(std::getenv("IPCAM_NETNS"), "1") << "run through scripts/nsrun.sh";
        char tmpl[] = "/tmp/updater-nstest-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        g_dir = tmpl;
        int st = 0;
        // Two CAs, each with a server certificate for 127.0.0.1.
        const std::string mk =
            "set -e; cd " + g_dir +
            "; for ca in ca other; do"
            " openssl req -x509 -newkey rsa:2048 -nodes -keyout $ca.key -out $ca.pem -days 2"
            "  -subj /CN=updater-test-$ca >/dev/null 2>&1;"
            " openssl req -newkey rsa:2048 -nodes -keyout $ca-server.key -out $ca-server.csr -subj "
            "/CN=127.0.0.1"
            "  >/dev/null 2>&1;"
            " printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext;"
            " openssl x509 -req -in $ca-server.csr -CA $ca.pem -CAkey $ca.key -CAcreateserial -days 2"
            "  -extfile san.ext -out $ca-server.pem >/dev/null 2>&1;"
            " done;"
            " mkdir certs; cp ca.pem certs/; openssl rehash certs;"
            " mount --bind certs /etc/ssl/certs; mkdir srv";
        // `set -e` lets any failed step show in the status. Only ca.pem is put into the mounted
        // folder, where rehash adds the hash names that OpenSSL looks up; the issuer of the second
        // server's certificate is therefore unknown to the updater.
        Shell(mk, &st);
        ASSERT_EQ(st, 0) << "certificates or mount";
        server_ = new ipctest::Daemon;
        other_ = new ipctest::Daemon;
        const std::string script = std::string(UPDATER_SOURCE_DIR) + "/tests/https_server.py";
        // Both servers get the same document folder, so the certificate's issuer is what tells
        // them apart.
        ASSERT_TRUE(
            server_->Start({"/usr/bin/python3", script, g_dir + "/srv", g_dir + "/ca-server.pem",
                            g_dir + "/ca-server.key", std::to_string(kPort), g_dir + "/requests.log"}));
        ASSERT_TRUE(other_->Start({"/usr/bin/python3", script, g_dir + "/srv", g_dir + "/other-server.pem",
                                   g_dir + "/other-server.key", std::to_string(kOtherPort),
                                   g_dir + "/other-requests.log"}));
        // A test that ran before the port is open would take the refused connection for "nothing
        // new".
        ASSERT_TRUE(server_->WaitForOutput("serving", std::chrono::seconds(60)));
        ASSERT_TRUE(other_->WaitForOutput("serving", std::chrono::seconds(60)));
    }
    static void TearDownTestSuite() {
        // Set-up may have stopped at an assertion before these were made; deleting a null pointer
        // does nothing.
        delete server_;
        delete other_;
        Shell("umount /etc/ssl/certs; rm -rf " + g_dir);
    }

    // A case: the server folder srv/NAME, the updater's folder case/app and
    // the tool folder case/tool ("../tool" from the updater).
    void SetUp() override {
        name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // A parameterized test has "/" in its name, which would make a subfolder.
        for (char &c : name_) {
            if (c == '/')
                c = '_';
        }
        caseDir_ = g_dir + "/case-" + name_;
        app_ = caseDir_ + "/app";
        tool_ = caseDir_ + "/tool";
        srv_ = g_dir + "/srv/" + name_;
        MakeDirs(app_);
        MakeDirs(tool_);
        MakeDirs(srv_);
        // The program is copied because it finds save.json, temp.ini and the download folder
        // beside itself. The tasklist next to it is the one `toolIsRunning` tries first.
        Shell("cp " + std::string(UPDATER_EXE) + " " + app_ + "/Cvx_tool_updater.exe; cp " +
              SourceTasklist() + " " + app_ + "/tasklist");
        // Defaults that let a "files" update go through: an https address and a tool name that no
        // process has.
        settings("https://127.0.0.1:" + std::to_string(kPort) + "/" + name_, "NotRunning.exe", "files");
    }

    static std::string SourceTasklist() { return ipctest::SourceDir() + "/platform/tools/bin/tasklist"; }

    // Writes the file that `loadSettings` reads. The address carries no slash at its end, since
    // the paths in the version list begin with one.
    void settings(const std::string &server, const std::string &exe, const std::string &type) {
        WriteFile(app_ + "/save.json",
                  "{\"general\": {\"server_address\": \"" + server + "\", \"exe_name\": \"" + exe +
                      "\", \"tool_path\": \"../tool\", \"update_type\": \"" + type + "\"}}\n");
    }
    std::string serverAddress() const { return "https://127.0.0.1:" + std::to_string(kPort) + "/" + name_; }

    // Puts the files on the server as Base64 with a version list of their
    // hashes (`hashes` overrides one by name), and returns that list.
    std::string serve(const std::vector<File> &files, const std::map<std::string, std::string> &hashes = {},
                      const std::map<std::string, std::string> &pcPaths = {}) {
        std::vector<std::string> entries;
        for (const auto &f : files) {
            WriteFile(srv_ + "/" + f.name + ".b64", base64(f.bytes));
            // The hash is taken over the decoded bytes, not over the Base64 text that is served. A
            // file "a.dll" gets the pcPath "/a.dll" and the serverPath "/a.dll.b64" unless
            // overridden.
            const auto h = hashes.count(f.name) ? hashes.at(f.name) : updater::sha256Hex(f.bytes);
            const auto pc = pcPaths.count(f.name) ? pcPaths.at(f.name) : "/" + f.name;
            entries.push_back(entryJson(pc, h, "/" + f.name + ".b64"));
        }
        const std::string list = infoJson(entries);
        WriteFile(srv_ + "/version_info.json", list);
        return list;
    }

    struct Run {
        // Stays -1 if the program did not exit normally.
        int code = -1;
        std::string out, err, answers;
    };
    // Runs the updater with the answers and script lines given.
    Run run(const std::vector<std::string> &answers, const std::vector<std::string> &script,
            bool oneArgument = false) {
        // One answer or script command per line; the answers are used for the boxes in the order
        // they come up.
        std::string a, s;
        for (const auto &l : answers)
            a += l + "\n";
        for (const auto &l : script)
            s += l + "\n";
        WriteFile(caseDir_ + "/answers", a);
        WriteFile(caseDir_ + "/script", s);
        // A case may run the updater more than once, and its log must not show the boxes of an
        // earlier run.
        Shell("rm -f " + caseDir_ + "/answers.log");
        int st = 0;
        // The exit status is that of `timeout`, which passes on the program's own and gives 124
        // when the time is up. The word "silent" has no meaning of its own: the updater only
        // counts its arguments.
        Shell("cd " + app_ + " && QT_QPA_PLATFORM=offscreen TAILORIX_TEST_ANSWERS=" + caseDir_ +
                  "/answers TAILORIX_TEST_SCRIPT=" + (script.empty() ? std::string() : caseDir_ + "/script") +
                  " timeout 300 ./Cvx_tool_updater.exe " + (oneArgument ? "silent" : "") + " >" + caseDir_ +
                  "/out 2>" + caseDir_ + "/err",
              &st);
        Run r;
        r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.out = ReadFile(caseDir_ + "/out");
        r.err = ReadFile(caseDir_ + "/err");
        r.answers = ReadFile(caseDir_ + "/answers.log");
        return r;
    }

    // The "urls: " line of the diagnostics.
    static std::string urlsLine(const std::string &err) {
        // `qDebug` writes to stderr, hence the search there. An empty result means the check did
        // not get as far as comparing the lists.
        for (const auto &l : ipctest::SplitLines(err)) {
            if (l.find("urls: ") != std::string::npos)
                return l;
        }
        return {};
    }

    // Files written below the case outside the updater's download folder and
    // the tool folder (the updater's own files excepted).
    std::string strayFiles() const {
        // Gives one path per line, so an empty string means that nothing was written where it
        // should not be.
        return Shell("cd " + caseDir_ + " && find . -type f ! -path './app/download/*' ! -path './tool/*'" +
                     " ! -name Cvx_tool_updater.exe ! -path ./app/tasklist ! -path ./app/save.json" +
                     " ! -path ./app/temp.ini ! -name 'answers*' ! -name script ! -name out ! -name err" +
                     " ! -name marker");
    }

    // Set per suite by `SetUpTestSuite`. A derived fixture is a suite of its own in GoogleTest, so
    // the set-up and tear-down run again for it.
    static ipctest::Daemon *server_;
    static ipctest::Daemon *other_;
    std::string name_, caseDir_, app_, tool_, srv_;
};
ipctest::Daemon *Updater::server_ = nullptr;
ipctest::Daemon *Updater::other_ = nullptr;

// The text waited for is the last thing a check sets, after the downloads and after the Update
// button was enabled, so the click cannot come too early.
const std::vector<std::string> kUpdateScript = {"wait-text labelPrint \"You need to update!\" 240",
                                                "click pushButtonUpdate", "quit"};

TEST_F(Updater, OneChangedHashIsFetchedAndInstalledAsFiles) {
    // The second file holds a zero byte and 0xff, so any step that treats the content as a C
    // string or as text would change it.
    const std::vector<File> files = {
        {"a.dll", "alpha\n"}, {"b.dll", std::string("be\0ta\xff", 6)}, {"c.txt", "gamma"}};
    const std::string list = serve(files);
    // The tool has a and c as the server lists them, and an older b.
    WriteFile(tool_ + "/a.dll", "alpha\n");
    WriteFile(tool_ + "/b.dll", "old b");
    WriteFile(tool_ + "/c.txt", "gamma");
    // Only b's hash differs from the served list, so it is the one entry that counts as changed.
    WriteFile(tool_ + "/version_info.json",
              infoJson({entryJson("/a.dll", updater::sha256Hex("alpha\n"), "/a.dll.b64"),
                        entryJson("/b.dll", updater::sha256Hex("old b"), "/b.dll.b64"),
                        entryJson("/c.txt", updater::sha256Hex("gamma"), "/c.txt.b64")}));
    // The first Ok accepts the warning about replaced files, the second closes the success box.
    const Run r = run({"Ok", "Ok"}, kUpdateScript);
    const std::string urls = urlsLine(r.err);
    EXPECT_NE(urls.find(serverAddress() + "/b.dll.b64"), std::string::npos) << r.err;
    // The unchanged files are not requested. The update still succeeds, so the plan has to accept
    // listed files that were not downloaded.
    EXPECT_EQ(urls.find("a.dll"), std::string::npos) << urls;
    EXPECT_EQ(urls.find("c.txt"), std::string::npos) << urls;
    EXPECT_EQ(ReadFile(tool_ + "/b.dll"), files[1].bytes);
    // The tool now holds the server's list byte for byte, which is what makes the next check find
    // nothing new.
    EXPECT_EQ(ReadFile(tool_ + "/version_info.json"), list);
    EXPECT_NE(r.answers.find("Result | Successfully updated! | Ok"), std::string::npos) << r.answers;
    EXPECT_EQ(Shell("cmp " + tool_ + "/version_info.json " + srv_ + "/version_info.json && echo same"),
              "same\n");
    EXPECT_EQ(strayFiles(), "");
}

TEST_F(Updater, NothingNew) {
    const std::string list = serve({{"a.dll", "alpha"}});
    // The tool holds the very list that is served, so no hash differs.
    WriteFile(tool_ + "/version_info.json", list);
    // With one argument: no box, and the window closes by itself.
    Run r = run({}, {}, true);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.answers, "");
    // The number printed is the argument count, here the one word "silent".
    EXPECT_NE(r.err.find("nothing new 1"), std::string::npos) << r.err;
    // Without: the box, and the status line.
    r = run({"Ok"}, {"wait-text labelPrint \"Nothing new or no connection.\" 60", "dump labelPrint", "quit"});
    EXPECT_NE(r.answers.find("Update | Already updated. | Ok"), std::string::npos) << r.answers;
    EXPECT_NE(r.out.find("Nothing new or no connection."), std::string::npos) << r.out;
}

TEST_F(Updater, PlainHttpIsRefusedWithoutARequest) {
    serve({{"a.dll", "alpha"}});
    settings("http://127.0.0.1:" + std::to_string(kPort) + "/" + name_, "NotRunning.exe", "files");
    // The Ok answers the "Already updated." box: a refused address ends like a check without news.
    const Run r = run({"Ok"}, {});
    EXPECT_NE(r.err.find("update refused: server_address is not https"), std::string::npos) << r.err;
    EXPECT_NE(r.answers.find("Already updated."), std::string::npos) << r.answers;
    // The request log is shared by the suite, so it is searched for this case's folder name.
    EXPECT_EQ(ReadFile(g_dir + "/requests.log").find("/" + name_ + "/"), std::string::npos);
    // Any case of the scheme is HTTPS.
    settings("HTTPS://127.0.0.1:" + std::to_string(kPort) + "/" + name_, "NotRunning.exe", "files");
    // This also needs `makeSavePath` to strip the address in the URL's own lower-case form.
    // Otherwise the version list would not be saved as version_info.json in the download folder
    // and no file would be found to fetch.
    const Run upper = run({}, {"wait-text labelPrint \"You need to update!\" 240", "quit"}, true);
    EXPECT_EQ(upper.err.find("update refused"), std::string::npos) << upper.err;
    EXPECT_NE(urlsLine(upper.err).find("a.dll.b64"), std::string::npos) << upper.err;
}

// One file's bytes differ from its hash: nothing is written in either mode.
TEST_F(Updater, MismatchingFileFailsTheWholeUpdate) {
    for (const std::string type : {"files", "install"}) {
        SCOPED_TRACE(type);
        const std::string marker = caseDir_ + "/marker";
        const std::string installer = "#!/bin/sh\necho ran > " + marker + "\n";
        // Only b.dll is wrong: "beta" is served under the hash of "not beta". The two good files
        // show that the plan is refused as a whole and not file by file.
        serve({{"a.dll", "alpha"}, {"setup.exe", installer}, {"b.dll", "beta"}},
              {{"b.dll", updater::sha256Hex("not beta")}});
        // Written anew in each round, with an empty list, so that all three files count as changed
        // in both modes.
        WriteFile(tool_ + "/b.dll", "old b");
        WriteFile(tool_ + "/version_info.json", "{\"info\": []}\n");
        settings(serverAddress(), "NotRunning.exe", type);
        // "files" uses both answers, for the warning and the failure box; "install" shows the
        // failure box only.
        const Run r = run({"Ok", "Ok"}, {"wait-text labelPrint \"You need to update!\" 240",
                                         "click pushButtonUpdate", "dump labelPrint", "quit"});
        EXPECT_NE(r.answers.find("Result | Update failed! | Ok"), std::string::npos) << r.answers << r.err;
        EXPECT_NE(r.err.find("hash mismatch: /b.dll"), std::string::npos) << r.err;
        // The window stayed open for the dump.
        EXPECT_NE(r.out.find("You need to update!"), std::string::npos) << r.out;
        EXPECT_EQ(ReadFile(tool_ + "/b.dll"), "old b");
        EXPECT_FALSE(FileExists(tool_ + "/a.dll"));
        EXPECT_EQ(ReadFile(tool_ + "/version_info.json"), "{\"info\": []}\n");
        // In install mode the target is this folder, so the decoded installer must not have got
        // there either.
        EXPECT_FALSE(FileExists(app_ + "/download/my_installer/setup.exe"));
        EXPECT_FALSE(FileExists(marker));
        // The flag is written only after a successful `installFiles`; set after a failure, it
        // would make the next check drop the local list.
        EXPECT_EQ(Shell("grep install_flag " + app_ + "/temp.ini"), "");
    }
}

TEST_F(Updater, HashThatIsNotSha256FailsTheUpdate) {
    // The download itself succeeds; "12345" cannot equal the 64 hex digits of a SHA-256, so the
    // update fails at the plan.
    serve({{"a.dll", "alpha"}}, {{"a.dll", "12345"}});
    const Run r = run({"Ok", "Ok"}, kUpdateScript);
    EXPECT_NE(r.answers.find("Update failed!"), std::string::npos) << r.answers;
    EXPECT_FALSE(FileExists(tool_ + "/a.dll"));
    // The tool had no list before. If one appeared, the next check would take the failed update
    // for done.
    EXPECT_FALSE(FileExists(tool_ + "/version_info.json"));
}

// Server paths that would leave their folders: refused, nothing written
// outside the download folder and the tool folder.
TEST_F(Updater, PathsLeavingTheirFoldersAreRefused) {
    // The first three break the target path while the download is harmless, so the refusal has to
    // come from the install plan. In the last two the URL climbs and `makeSavePath` refuses it;
    // "/%2e%2e/" reads "/../" only once it is decoded.
    const struct {
        const char *name;
        std::string pcPath;
        std::string serverPath;
    } cases[] = {
        {"pcPath climbs", "/../evil.dll", "/evil.b64"},
        {"pcPath drive", "C:/evil.dll", "/evil.b64"},
        {"pcPath backslash", "/..\\\\evil.dll", "/evil.b64"},
        {"serverPath climbs", "/evil.dll", "/sub/../../evil.b64"},
        {"serverPath encoded", "/evil.dll", "/%2e%2e/%2e%2e/evil.b64"},
    };
    const std::string body = "evil";
    // The body lies in the server's top folder as well as in the case's, so a climbing URL can
    // find it and the refusal is not merely a file that was not found.
    WriteFile(g_dir + "/srv/evil.b64", base64(body));
    WriteFile(srv_ + "/evil.b64", base64(body));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(srv_ + "/version_info.json",
                  infoJson({entryJson(c.pcPath, updater::sha256Hex(body), c.serverPath)}));
        // Without a local list the entry counts as changed in each round.
        Shell("rm -f " + tool_ + "/version_info.json");
        const Run r = run({"Ok", "Ok"}, kUpdateScript);
        EXPECT_NE(r.err.find("refused path: "), std::string::npos) << r.err;
        EXPECT_EQ(strayFiles(), "");
        // Searches the whole run folder, as a climbing path could end beside the case and not only
        // inside it.
        EXPECT_EQ(Shell("find " + g_dir + " -name evil.dll"), "");
        EXPECT_EQ(Shell("find " + caseDir_ + " -name evil.b64 ! -path '*/app/download/*'"), "");
    }
}

TEST_F(Updater, InstallRunsTheCheckedInstaller) {
    const std::string marker = caseDir_ + "/marker";
    // A shell script stands in for the installer; the marker it writes proves that it was started.
    const std::string installer = "#!/bin/sh\necho ran > " + marker + "\n";
    const std::string list = serve({{"lib.dll", "library"}, {"setup.exe", installer}});
    settings(serverAddress(), "NotRunning.exe", "install");
    // No answers are given, as a successful install update shows no box.
    const Run r = run({}, kUpdateScript);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.answers, "");
    EXPECT_NE(Shell("grep install_flag " + app_ + "/temp.ini").find("install_flag=1"), std::string::npos);
    // The installer is started detached and may still be at work after the updater has ended,
    // hence the wait.
    EXPECT_TRUE(ipctest::WaitFor([&] { return FileExists(marker); }, std::chrono::seconds(60)));
    EXPECT_EQ(ReadFile(app_ + "/download/my_installer/lib.dll"), "library");
    // In install mode the tool folder receives the list alone; the files are left to the
    // installer.
    EXPECT_EQ(ReadFile(tool_ + "/version_info.json"), list);
    // With the flag set every entry is new again.
    const Run again = run({}, {"wait-text labelPrint \"You need to update!\" 240", "quit"});
    const std::string urls = urlsLine(again.err);
    EXPECT_NE(urls.find("lib.dll.b64"), std::string::npos) << again.err;
    EXPECT_NE(urls.find("setup.exe.b64"), std::string::npos) << again.err;
}

TEST_F(Updater, ToolRunningOrEmptyExeNameStopsAFilesUpdate) {
    serve({{"a.dll", "alpha"}});
    ipctest::Daemon sleeper;
    // A real process named "sleep" for the task list to find.
    ASSERT_TRUE(sleeper.Start({"/bin/sleep", "600"}));
    // The empty name matches any output of the task list, so it blocks the update as well.
    for (const std::string exe : {"sleep", ""}) {
        SCOPED_TRACE(exe);
        settings(serverAddress(), exe, "files");
        // The first Ok accepts the warning, the second closes the box about the running tool.
        const Run r = run({"Ok", "Ok"}, kUpdateScript);
        EXPECT_NE(r.answers.find("Tips | Your tool is running, please close your tool first and try again."),
                  std::string::npos)
            << r.answers;
        EXPECT_FALSE(FileExists(tool_ + "/a.dll"));
    }
    // The runs below use a name that no process has, so the sleeper is no longer needed.
    sleeper.Kill();
    // Cancel on the warning ends the slot; "Files" is no update type.
    settings(serverAddress(), "NotRunning.exe", "files");
    Run r = run({"Cancel"}, kUpdateScript);
    EXPECT_EQ(r.answers.find("Result"), std::string::npos) << r.answers;
    EXPECT_FALSE(FileExists(tool_ + "/a.dll"));
    // The type is compared case-sensitively, so "Files" enters neither branch and the click has no
    // effect.
    settings(serverAddress(), "NotRunning.exe", "Files");
    r = run({}, kUpdateScript);
    EXPECT_EQ(r.answers, "");
    EXPECT_FALSE(FileExists(tool_ + "/a.dll"));
}

TEST_F(Updater, ServerFromAnotherCaIsRefused) {
    serve({{"a.dll", "alpha"}});
    // Same folder and same files as on the first port; only the certificate's issuer is different.
    settings("https://127.0.0.1:" + std::to_string(kOtherPort) + "/" + name_, "NotRunning.exe", "files");
    const Run r = run({"Ok"}, {});
    EXPECT_NE(r.err.find("SSL error: "), std::string::npos) << r.err;
    EXPECT_NE(r.answers.find("Already updated."), std::string::npos) << r.answers;
    // A reply that ends with an error is not written, so not even the version list is there.
    EXPECT_EQ(Shell("find " + app_ + "/download -type f"), "");
}

TEST_F(Updater, RedirectIsNotFollowed) {
    const std::string list = serve({{"a.dll", "alpha"}});
    WriteFile(g_dir + "/srv/redirect-target", "x");
    // The version list is found, its one file answers 302.
    WriteFile(
        srv_ + "/version_info.json",
        infoJson({entryJson("/a.dll", updater::sha256Hex("alpha"), "/../redirect/" + name_ + "/a.dll.b64")}));
    settings(serverAddress(), "NotRunning.exe", "files");
    const Run r = run({}, {"wait-text labelPrint \"You need to update!\" 240", "quit"});
    // The path of this entry climbs as well, but `downloadFinished` tests for a redirect before it
    // works out a path, so this is the message that appears.
    EXPECT_NE(r.err.find("Request was redirected."), std::string::npos) << r.err;
    // Only the version list was saved; the body of the 302 answer was not.
    EXPECT_EQ(Shell("find " + app_ + "/download -type f ! -name version_info.json"), "");
}

// The download manager in this process.
class Downloads : public Updater {
protected:
    void SetUp() override {
        Updater::SetUp();
        // Static, because QCoreApplication keeps references to the arguments for as long as it
        // lives.
        static int argc = 1;
        static char name[] = "updater_nstest";
        static char *argv[] = {name, nullptr};
        // There can be one application object per process, so later tests reuse it; it is never
        // deleted.
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }
    // Runs the manager until it reports the end, with a generous bound.
    static bool finish(DownloadManager &m) {
        QElapsedTimer t;
        t.start();
        // Twice the manager's default stall limit of 60 s, so a transfer that falls silent is
        // aborted before this gives up.
        while (!m.allFinished() && t.elapsed() < 120000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        return m.allFinished();
    }
};

TEST_F(Downloads, EmptyListStaysFinished) {
    DownloadManager m;
    // The finished flag is cleared per URL, so no URL means no change; a wait on this manager
    // returns at once.
    m.execute({});
    EXPECT_TRUE(m.allFinished());
    EXPECT_TRUE(m.progressEntries().isEmpty());
}

TEST_F(Downloads, SavePathsAndProgress) {
    WriteFile(srv_ + "/one.b64", "b25l");
    WriteFile(srv_ + "/x.b64", "eA==");
    MakeDirs(srv_ + "/bin");
    WriteFile(srv_ + "/bin/two.b64", "dHdv");
    const QString server = QString::fromStdString(serverAddress());
    const QString folder = QString::fromStdString(caseDir_ + "/dl");
    MakeDirs(caseDir_ + "/dl");
    DownloadManager m;
    m.setPaths(folder, server);
    // The URL equal to the server address gives a file below the folder.
    EXPECT_EQ(m.makeSavePath(QUrl(server)), folder + "/blank");
    const QString nolength = "https://127.0.0.1:" + QString::number(kPort) + "/nolength/" +
                             QString::fromStdString(name_) + "/x.b64";
    // The repeated URL is fetched twice and written to the same file; the last one does not exist
    // on the server.
    m.execute({server + "/one.b64", server + "/bin/two.b64", server + "/one.b64", server + "/missing.b64"});
    // Replies are handled in the event loop, so none can have ended when `execute` returns.
    EXPECT_FALSE(m.allFinished());
    ASSERT_TRUE(finish(m));
    EXPECT_EQ(ReadFile(caseDir_ + "/dl/one.b64"), "b25l");
    EXPECT_EQ(ReadFile(caseDir_ + "/dl/bin/two.b64"), "dHdv");
    EXPECT_FALSE(FileExists(caseDir_ + "/dl/missing.b64"));
    const QStringList entries = m.progressEntries();
    // One record per request in the order of the list, with the repeated and the failed URL
    // counted too.
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0].toStdString(), (server + "/one.b64###split###100").toStdString());
    EXPECT_EQ(entries[1].toStdString(), (server + "/bin/two.b64###split###100").toStdString());
    // Without a length the total stays unknown and the entry at 0.
    DownloadManager n;
    // The address includes "/nolength/" and the case name, so the file is saved as "x.b64"
    // directly in the folder.
    n.setPaths(folder,
               "https://127.0.0.1:" + QString::number(kPort) + "/nolength/" + QString::fromStdString(name_));
    n.execute({nolength});
    ASSERT_TRUE(finish(n));
    // Once the body has ended its length is known.
    EXPECT_EQ(n.progressEntries().value(0).toStdString(), (nolength + "###split###100").toStdString());
    EXPECT_EQ(ReadFile(caseDir_ + "/dl/x.b64"), "eA==");
}

TEST_F(Downloads, StalledTransferEnds) {
    // 1.5 s in place of the default 60 s keeps the test short.
    DownloadManager m(nullptr, 1500);
    m.setPaths(QString::fromStdString(caseDir_), QString::fromStdString(serverAddress()));
    const QString url = "https://127.0.0.1:" + QString::number(kPort) + "/stall/x";
    m.execute({url});
    // The part that arrived shows until the transfer is given up.
    QElapsedTimer t;
    t.start();
    // The finished flag and the time limit only keep a broken transfer from hanging the test; the
    // check that follows tells which condition ended the loop.
    while (!m.allFinished() && m.progressEntries().value(0) != url + "###split###10" && t.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Records are kept until the next `execute`, so the value can be read even if the transfer has
    // already ended.
    EXPECT_EQ(m.progressEntries().value(0).toStdString(), (url + "###split###10").toStdString());
    // The stall timer's abort ends the reply, which is what lets the manager report the end.
    ASSERT_TRUE(finish(m));
    // An aborted reply carries an error, so the part that had arrived is not saved.
    EXPECT_FALSE(FileExists(caseDir_ + "/x"));
}

}  // namespace

namespace {

// The start-up check gives up its wait after 10 s: a version list that
// stalls counts as no connection.
TEST_F(Updater, StartUpWaitEndsAfterTenSeconds) {
    settings("https://127.0.0.1:" + std::to_string(kPort) + "/stall/" + name_, "NotRunning.exe", "files");
    // With the argument there is no box to answer, and without a script the window has to close by
    // itself.
    const Run r = run({}, {}, true);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("here "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing new 1"), std::string::npos) << r.err;
    // Ended by the wait's limit, not by the manager's stall limit.
    EXPECT_EQ(r.err.find("stalled"), std::string::npos) << r.err;
}

// A server address ending in "/" gives a double slash, used as it is.
TEST_F(Updater, DoubleSlashIsKept) {
    const std::vector<File> files = {{"a.dll", "alpha"}};
    serve(files);
    // The address now ends in "/" and the server path begins with one, giving "NAME//a.dll.b64".
    // `makeSavePath` removes the address with its slash, so the file is still saved as
    // "/a.dll.b64" and matches its entry.
    settings(serverAddress() + "/", "NotRunning.exe", "files");
    const Run r = run({"Ok", "Ok"}, kUpdateScript);
    EXPECT_NE(urlsLine(r.err).find(serverAddress() + "//a.dll.b64"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(tool_ + "/a.dll"), "alpha");
}

}  // namespace
