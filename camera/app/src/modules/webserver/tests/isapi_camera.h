// ipcamd on a seeded root for the web API tests, driven with curl --digest
// and read back with xmllint and jq.
#ifndef ISAPI_CAMERA_H
#define ISAPI_CAMERA_H

#include <csignal>
#include <map>
#include <memory>
#include <string>

#include "test_support.h"

namespace isapitest {

using namespace std::chrono_literals;

const char kAdmin[] = "--digest -u admin:qelto";

inline std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// One ipcamd on a seeded root.
class Camera {
public:
    explicit Camera(const std::map<std::string, std::string> &env = {}) : env_(env) {
        ipctest::Shell(ipctest::SourceDir() + "/scripts/seed-root.sh " + root_.path());
        env_["IPCAM_ROOT"] = root_.path();
        env_["IPCAM_WEBS_TIMEOUT_MS"] = "1000";
    }
    ~Camera() { Stop(); }
    bool Start() {
        daemon_ = std::make_unique<ipctest::Daemon>();
        return daemon_->Start({ipctest::IpcamdPath()}, env_) &&
               daemon_->WaitForOutput("][FactoryTestStart", 30s) && ipctest::WaitForTcpPort(80, 10s);
    }
    void Stop() {
        if (daemon_ && daemon_->Running()) {
            daemon_->Signal(SIGTERM);
            daemon_->WaitExit(30s);
        }
    }
    // Headers and body of curl -i for METHOD on /ISAPI/<op> with an optional body.
    std::string Curl(const std::string &auth, const std::string &method, const std::string &op,
                     const std::string &body = "") {
        std::string data;
        if (!body.empty()) {
            ipctest::WriteFile(root_("/body.xml"), body);
            data = " --data-binary @" + root_("/body.xml");
        }
        return ipctest::Shell("curl -s -i --max-time 20 " + auth + " -X " + method + data +
                              " http://127.0.0.1/ISAPI/" + op + " 2>&1");
    }
    static std::string Body(const std::string &ans) {
        size_t p = ans.rfind("\r\n\r\n");
        return p == std::string::npos ? ans : ans.substr(p + 4);
    }
    static std::string Status(const std::string &ans) {
        size_t p = ans.rfind("HTTP/1.1 ");
        return p == std::string::npos ? "" : ans.substr(p + 9, 3);
    }
    // xmllint on the document: true when well-formed; with an XPath, its value.
    bool Xml(const std::string &doc, const std::string &xpath = "", std::string *value = nullptr) {
        ipctest::WriteFile(root_("/doc.xml"), doc);
        int st = 0;
        std::string out = ipctest::Shell((xpath.empty() ? "xmllint --noout " : "xmllint --xpath '" + xpath + "' ") +
                                             root_("/doc.xml") + " 2>&1",
                                         &st);
        if (value != nullptr)
            *value = Trim(out);
        return st == 0;
    }
    // The value of an XPath in the answer's document, "" when not well-formed.
    std::string XPath(const std::string &ans, const std::string &xpath) {
        std::string v;
        return Xml(Body(ans), "string(" + xpath + ")", &v) ? v : "";
    }
    std::string Jq(const std::string &file, const std::string &expr) {
        return Trim(ipctest::Shell("jq -r '" + expr + "' " + root_("/opt/config/" + file)));
    }
    std::string ReadConfig(const std::string &file) { return ipctest::ReadFile(root_("/opt/config/" + file)); }
    int RebootCalls() {
        int n = 0;
        for (const auto &l : root_.BoardCalls())
            n += l == "reboot" || l.rfind("reboot ", 0) == 0;
        return n;
    }
    ipctest::TempRoot root_{"/dev/shm"};
    std::map<std::string, std::string> env_;
    std::unique_ptr<ipctest::Daemon> daemon_;
};

}  // namespace isapitest

#endif
