// State shared by the network module's files (set-up threads, QR scanning).
#pragma once

#include "ipc_network.h"
#include "net_wait.h"

#include <atomic>
#include <mutex>
#include <thread>

struct NetworkState {
    std::atomic<bool> running{false};
    std::atomic<bool> qrScanning{false};
    std::atomic<bool> promptPlayed{false};
    // Guarded by mutex: the set-up threads and the clear race on them.
    bool configured = false;
    int attempts = IPC_NETWORK_QR_ATTEMPTS;
    std::mutex mutex;
    std::thread tfThread;
    std::thread qrThread;
    NetStopWait wait;  // the set-up threads' pauses, cut short by a stop
    IPC_NETWORK_HOOKS_S hooks = {};
};

extern NetworkState g_network;

// A pause of the set-up threads (divided as the layer's waits are); false
// when the module stops meanwhile.
inline bool NetworkSleep(unsigned int ms) {
    return g_network.wait.Sleep(ms);
}
// Waits for wlan0 up to 10 s; false without it (the thread then ends).
bool NetworkWaitStation();
// Stores new credentials through the store (which applies them); on a
// refusal the set-up counts as not done, so the QR thread looks on.
bool NetworkStoreCredentials(const char *ssid, const char *psk, const char *wifiIp);
// Plays a voice prompt, waiting a little while another one still plays.
void NetworkPrompt(const char *path);
bool NetworkConfigured();
void NetworkSetConfigured(bool configured);
