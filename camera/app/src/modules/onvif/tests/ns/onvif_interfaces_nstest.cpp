// Which interface discovery announces and answers from: the ONVIF server in
// this process with a veth "wlan0" and no eth0, then with neither.
#include "ipc_cfg.h"
#include "ipc_protocol.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using ipctest::Shell;

namespace {

// Starts the ONVIF server inside the test process and reads, through a python3 discovery client,
// the address its Hello and probe answers carry. SetUp loads the configuration, StartAndListen
// brings the protocol up once a listener is in place, and TearDown goes the other way. The tests
// change links and routes without restoring them, so the one that needs wlan0 stands before the
// one that deletes it.
std::string Client(const std::string &args) {
    return Shell("/usr/bin/python3 " + ipctest::SourceDir() + "/camera/app/src/modules/onvif/tests/wsd_client.py " +
                 args + " 2>&1");
}

class OnvifInterfaces : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(IPC_CFG_Init(), 0); }
    void TearDown() override {
        IPC_PROTOCOL_Deinit();
        IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, nullptr);
        IPC_CFG_UnInit();
    }
    // The Hello burst of a start, as the group listener saw it.
    std::string StartAndListen() {
        std::string file = root_.path() + "/hello.txt";
        Shell("/usr/bin/python3 " + ipctest::SourceDir() +
              "/camera/app/src/modules/onvif/tests/wsd_client.py listen --wait 20 > " + file + " 2>&1 &");
        // The Hello burst belongs to the start, so the server must not come up before the listener
        // reports that it is listening.
        EXPECT_TRUE(ipctest::WaitFor([&] { return ipctest::ReadFile(file).find("listening") != std::string::npos; },
                                     20s));
        EXPECT_EQ(IPC_PROTOCOL_Init(), 0);
        EXPECT_TRUE(ipctest::WaitFor([&] { return ipctest::ReadFile(file).find("Hello") != std::string::npos; }, 15s));
        return ipctest::ReadFile(file);
    }
    ipctest::TempRoot root_{"/dev/shm"};
};

TEST_F(OnvifInterfaces, WlanOnly) {
    ASSERT_EQ(Shell("ip link set wlan0 address 02:aa:bb:cc:dd:ee && ip addr add 192.168.78.5/24 dev wlan0 && "
                    "ip link set wlan0 up && ip route add 224.0.0.0/4 dev wlan0 && echo ok"),
              "ok\n");
    std::string hello = StartAndListen();
    EXPECT_NE(hello.find("Hello urn:uuid:72CF19BA-5524-4BA7-9B85-02AABBCCDDEE "
                         "http://192.168.78.5:8005/onvif/device_service"),
              std::string::npos)
        << hello;
    std::string match = Client("probe --wait 1");
    EXPECT_NE(match.find("match ok"), std::string::npos) << match;
    EXPECT_NE(match.find(" urn:uuid:72CF19BA-5524-4BA7-9B85-02AABBCCDDEE tdn:NetworkVideoTransmitter "
                         "http://192.168.78.5:8005/onvif/device_service "),
              std::string::npos)
        << match;
}

TEST_F(OnvifInterfaces, NeitherInterface) {
    // Semicolons let the setup go on if wlan0 is already gone; multicast then goes over lo. The
    // uuid now ends in 112233445566 and the announced address has an empty host.
    Shell("ip link del wlan0 2>/dev/null; ip link set lo multicast on; ip route replace 224.0.0.0/4 dev lo");
    std::string hello = StartAndListen();
    EXPECT_NE(hello.find("Hello urn:uuid:72CF19BA-5524-4BA7-9B85-112233445566 http://:8005/onvif/device_service"),
              std::string::npos)
        << hello;
    // No interface has an address: a fault without detail.
    EXPECT_EQ(Client("probe --wait 1"), "fault -\n");
}

}  // namespace
