// Inside the record lists: the state the queries, tests and the fuzz target
// reach.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "rec_list.h"

namespace reclist {

struct Node {
    Node *next = nullptr;
    Node *prev = nullptr;
    REC_LIST_ITEM_S stItem{};
};

struct List {
    REC_LIST_HEAD_S head{};
    Node sentinel;  // next: oldest, prev: newest
    bool bDirty = false;
    std::mutex mu;  // head, nodes and dirty flag
    char szPath[512] = "";  // host path of INDEX.dat (the root prefix comes on top)
    List() { sentinel.next = sentinel.prev = &sentinel; }
};

struct State {
    std::atomic<bool> bInit{false}, bStarted{false}, bReady{false}, bScanning{false}, bSyncRun{false};
    List lists[REC_LIST_NUM];
    std::mutex lifeMu;  // start and stop
    std::thread scan, sync;
};

extern State g_state;

// Loads lists[list] from its szPath (under its mutex): 0 or -1.
int Load(uint32_t list);
// A new 2 MiB index file.
int Create(const char *path);
// Writes a list to its file, replacing it atomically.
int Save(List &l);
std::vector<uint8_t> Image(const List &l);
int WriteIndex(const char *path, const std::vector<uint8_t> &image);

}  // namespace reclist
