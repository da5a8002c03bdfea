// State of the Wi-Fi side, shared by its station, access-point and thread files.
#pragma once

#include "net_wait.h"
#include "net_wifi.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

struct WifiState {
    std::atomic<bool> initialised{false};
    std::atomic<bool> running{false};
    bool staActive = false;
    std::atomic<int> connection{NET_WIFI_DISCONNECTED};
    bool apActive = false;
    int countdown = 0;
    std::atomic<bool> rtl8188fu{false};  // set by the thread at its start
    bool staticOn = false;
    std::string staticAddr;
    std::string ssid;
    std::string psk;
    std::string apPsk = NET_WIFI_AP_PSK_DEFAULT;
    std::thread thread;
    NetStopWait wait;
    std::mutex mutex;  // station and access-point changes
};

extern WifiState g_wifi;

// Brings ifname up when it is down; false (logged) when it is missing or stays down.
bool WifiBringUp(const char *ifname);
// Keeps at most 31 characters, as the board's records do.
std::string WifiText(const char *text);
// Empty, or 8 to 63 printable ASCII characters: what WPA can use.
bool WifiPskUsable(const std::string &psk);
