// The fixture of the media tests: ipcamd on a veth "eth0" (192.168.77.5)
// with the clients in a second network namespace (192.168.77.9), a User-level
// account "viewer" and an Operator-level account "oper" besides admin, and
// requests sent with tests/onvif_client.py and read with xmllint.
#pragma once

#include "../onvif_test_util.h"
#include "onvif_topology.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <string>

namespace onvifmedia {

using namespace std::chrono_literals;
using ipctest::Shell;

inline std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

class Fixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(Shell("ip link set eth0 address 02:11:22:33:44:56 && ip addr add 192.168.77.5/24 dev eth0 && "
                        "ip link set eth0 up && echo ok"),
                  "ok\n");
        ASSERT_NO_FATAL_FAILURE(onviftopo::StartPeer(&peer_));
        root_ = new ipctest::TempRoot("/dev/shm");
        ASSERT_NO_FATAL_FAILURE(onviftopo::WriteLease(root_->path()));
        // A first start writes the stores; a User-level and an Operator-level
        // account are added before the second.
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_NO_FATAL_FAILURE(Stop());
        std::string users = root_->path() + "/opt/config/users.json";
        ASSERT_EQ(Shell("jq '.Users.UserNum = 3 | .Users.CustomUser[0] = \"viewer,pw2,0,2\" | "
                        ".Users.CustomUser[1] = \"oper,pw1,0,1\"' " + users + " > " + users + ".new && mv " + users +
                        ".new " + users + " && echo ok"),
                  "ok\n");
        ASSERT_NO_FATAL_FAILURE(Start());
    }
    static void TearDownTestSuite() {
        Stop();
        Shell("kill " + peer_ + " 2>/dev/null");
        delete root_;
    }
    static void Start(const std::string &busDevices = "") {
        daemon_ = new ipctest::Daemon;
        ASSERT_TRUE(daemon_->Start({ipctest::IpcamdPath()},
                                   {{"IPCAM_ROOT", root_->path()}, {"IPCAM_BUS_DEVICES", busDevices}}));
        ASSERT_TRUE(ipctest::WaitForTcpPort(8005, 30s)) << daemon_->Output();
        // The multicast route follows the lease's gateway.
        ASSERT_NO_FATAL_FAILURE(onviftopo::WaitForEth0());
        ASSERT_TRUE(ipctest::WaitFor([] { return Status("GetProfiles") == "200 -"; }, 20s));
    }
    static void Stop() {
        if (daemon_ == nullptr)
            return;
        daemon_->Signal(SIGTERM);
        EXPECT_NE(daemon_->WaitExit(60s), -1) << "ipcamd did not stop";
        delete daemon_;
        daemon_ = nullptr;
    }
    static std::string Peer(const std::string &cmd) { return onviftopo::Peer(peer_, cmd); }
    static std::string Client(const std::string &op, const std::string &inner, const std::string &user,
                              const std::string &pw, const std::string &extra) {
        return Peer("/usr/bin/python3 " + onviftest::ClientPath() + " --host 192.168.77.5 --mode wsse --user " + user +
                    " --password " + pw + " --op trt:" + op + " --inner '" + inner + "' " + extra);
    }
    // "<status> <innermost subcode>" of one request.
    static std::string Status(const std::string &op, const std::string &inner = "", const std::string &user = "admin",
                              const std::string &pw = "qelto") {
        return Trim(Client(op, inner, user, pw, ""));
    }
    // The answer's file.
    static std::string Call(const std::string &op, const std::string &inner = "", const std::string &user = "admin",
                            const std::string &pw = "qelto") {
        std::string file = root_->path() + "/answer" + std::to_string(n_++) + ".xml";
        Client(op, inner, user, pw, "--print-body > " + file);
        return file;
    }
    static std::string X(const std::string &file, const std::string &expr) {
        return Trim(Shell("xmllint --xpath '" + expr + "' " + file + " 2>&1"));
    }
    // Child element names of the first node of the expression, in order.
    static std::string Children(const std::string &file, const std::string &expr) {
        std::string names;
        int count = std::stoi(X(file, "count((" + expr + ")[1]/*)"));
        for (int i = 1; i <= count; i++)
            names += (i > 1 ? " " : "") + X(file, "local-name((" + expr + ")[1]/*[" + std::to_string(i) + "])");
        return names;
    }
    static std::string Image(int offset) {
        return Trim(Shell("od -An -tu4 -j" + std::to_string(offset) + " -N4 " + root_->path() +
                          "/opt/config/onvif.cfg | tr -d ' '"));
    }
    static inline std::string peer_;
    static inline ipctest::TempRoot *root_ = nullptr;
    static inline ipctest::Daemon *daemon_ = nullptr;
    static inline int n_ = 0;
};

}  // namespace onvifmedia
