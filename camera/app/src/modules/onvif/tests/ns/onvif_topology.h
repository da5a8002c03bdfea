// The namespace topology the ONVIF tests share: ipcamd's eth0 at
// 192.168.77.5, its veth peer moved into a client network namespace at
// 192.168.77.9, and the DHCP lease that gives ipcamd its address back.
#pragma once

#include "test_support.h"

#include <gtest/gtest.h>
#include <string>

namespace onviftopo {

using namespace std::chrono_literals;

// s without its trailing newlines (what a shell command printed).
inline std::string Trim(std::string s) {
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

// A command in the client namespace whose holder is pid peer.
inline std::string Peer(const std::string &peer, const std::string &cmd) {
    return ipctest::Shell("nsenter -t " + peer + " -n sh -c \"" + cmd + "\" 2>&1");
}

// The client namespace: a child of its own network namespace, with eth0-peer
// moved in and addressed; *peer is the child's pid. The move waits for the
// child to have its own namespace: before that, moving the link into the
// child's namespace is moving it nowhere.
inline void StartPeer(std::string *peer) {
    *peer = Trim(ipctest::Shell("unshare -n sleep 600 >/dev/null 2>&1 & echo $!"));
    const std::string pid = *peer;
    // Until unshare has made its namespace, a move "into" the pid's
    // namespace lands in this one and still succeeds.
    ASSERT_TRUE(ipctest::WaitFor(
        [&] {
            return ipctest::Shell("[ \"$(readlink /proc/" + pid + "/ns/net)\" != \"$(readlink /proc/self/ns/net)\" ] "
                                  "&& echo ok") == "ok\n";
        },
        10s));
    ASSERT_TRUE(ipctest::WaitFor(
        [&] {
            return ipctest::Shell("[ \"$(readlink /proc/" + pid + "/ns/net)\" != \"$(readlink /proc/self/ns/net)\" ] && "
                                  "ip link set eth0-peer netns " + pid + " && echo ok") == "ok\n";
        },
        10s));
    ASSERT_EQ(Peer(pid, "ip link set lo up && ip link set eth0-peer up && ip addr add 192.168.77.9/24 dev eth0-peer "
                        "&& ip route add 224.0.0.0/4 dev eth0-peer && echo ok"),
              "ok\n");
}

// ipcamd runs eth0 itself (DHCP by default): this lease under root gives it
// 192.168.77.5 and names the gateway the multicast route waits for.
inline void WriteLease(const std::string &root) {
    ipctest::MakeDirs(root + "/var/board/dhcp");
    ASSERT_TRUE(ipctest::WriteFile(root + "/var/board/dhcp/lease",
                                   "ip=192.168.77.5 mask=255.255.255.0 router=192.168.77.1\n"));
}

// Waits for ipcamd to have put the lease's address and the multicast route on eth0.
inline void WaitForEth0() {
    std::string net;
    ASSERT_TRUE(ipctest::WaitFor(
        [&] {
            net = ipctest::Shell("ip -4 addr show dev eth0; ip -4 route show");
            return net.find("inet 192.168.77.5/24") != std::string::npos &&
                   net.find("224.0.0.0/4 dev eth0") != std::string::npos;
        },
        30s))
        << net;
}

}  // namespace onviftopo
