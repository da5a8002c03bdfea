// The two result stores (faces and plates seen): at most 200 results, the ten
// oldest dropped with their pictures to make room, ids never reused, pages
// newest first. Adds only mark the store dirty; a sync thread saves at most
// once per period and once more at stop, so a burst of results costs one
// write. The mutex lives for the process: a web thread that calls in while
// the store stops finds it stopped instead of touching a freed list.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include "ipc_dbg_log.h"
#include "orvu_cardb.h"
#include "orvu_store.h"

namespace orvu_store {

// Item: the result record; T describes it:
//   static constexpr Format kFormat; kThread (thread name); kAlready,
//   kStarted, kStopped, kTaskErr (texts);
//   Record Encode(const Item &); Item Decode(const Record &);
//   const char *Picture(const Item &); bool CheckPicture(const Item &);
//   uint32_t Id/Time/Stranger(const Item &) via the item's fields.
template <typename Item, typename T>
class ResultStore {
public:
    static constexpr uint32_t kMax = 200, kDrop = 10;
    static constexpr std::chrono::milliseconds kPeriod{200}, kStep{10};

    int Start() {
        std::lock_guard<std::mutex> life(life_);
        {
            std::lock_guard<std::mutex> l(mu_);
            if (started_) {
                IPC_LOG_ERR(ORVU, T::kAlready);
                return 0;
            }
        }
        MakeFolder(T::kFormat);
        std::vector<uint32_t> header;
        std::vector<Record> recs;
        const bool good = Load(T::kFormat, &header, &recs, [](const Record &r) {
            const Item it = T::Decode(r);
            if (!T::CheckPicture(it) || PictureExists(T::Picture(it)))
                return true;
            IPC_LOG_ERR(ORVU, "file %s not exist\n", T::Picture(it));
            return false;
        });
        {
            std::lock_guard<std::mutex> l(mu_);
            list_.clear();
            dropped_ = good ? header[2] : 0;
            nextId_ = good ? header[3] : 0;
            for (const Record &r : recs)
                list_.push_back(T::Decode(r));
            // Records whose pictures vanished leave the file at the next save.
            dirty_ = good && header[1] != list_.size();
            started_ = true;
        }
        if (good)
            IPC_LOG_DBG(ORVU, T::kStarted);
        running_ = true;
        try {
            thread_ = std::thread([this] { Sync(); });
        } catch (const std::system_error &e) {
            running_ = false;
            IPC_LOG_ERR(ORVU, T::kTaskErr, e.what());
        }
        return 0;
    }

    void Stop() {
        std::lock_guard<std::mutex> life(life_);
        {
            std::lock_guard<std::mutex> l(mu_);
            if (!started_) {
                IPC_LOG_ERR(ORVU, "must be start first\n");
                return;
            }
            // New adds and pages fail from here; the last save still sees the list.
            started_ = false;
        }
        running_ = false;
        if (thread_.joinable())
            thread_.join();
        else {
            std::lock_guard<std::mutex> l(mu_);
            SaveLocked();
        }
        std::lock_guard<std::mutex> l(mu_);
        list_.clear();
        IPC_LOG_DBG(ORVU, T::kStopped);
    }

    // Appends a record whose id and time are set here.
    int Add(Item it) {
        std::lock_guard<std::mutex> l(mu_);
        if (!started_) {
            IPC_LOG_ERR(ORVU, "must be start first\n");
            return -1;
        }
        it.u32Time = uint32_t(time(nullptr));
        it.u32Id = nextId_;
        if (list_.size() >= kMax)
            for (uint32_t i = 0; i < kDrop && !list_.empty(); i++) {
                const Item &old = list_.front();
                if (InFolder(T::kFormat.dir, T::Picture(old)) && PictureExists(T::Picture(old)))
                    RemovePicture(T::Picture(old));
                list_.pop_front();
                dropped_++;
            }
        list_.push_back(it);
        nextId_++;
        dirty_ = true;
        return 0;
    }

    template <typename Page>
    int Inq(ORVU_RESULT_QUERY_S *q, Page *page) {
        if (q == nullptr || page == nullptr || q->u32StartTime >= q->u32StopTime || q->u32Count == 0)
            return -1;
        if (q->u32Count > ORVU_RESULT_PAGE_MAX)
            q->u32Count = ORVU_RESULT_PAGE_MAX;
        std::lock_guard<std::mutex> l(mu_);
        if (!started_) {
            IPC_LOG_ERR(ORVU, "must be start first\n");
            return -1;
        }
        const bool first = q->u32StartId == 0;
        if (first)
            q->u32StartId = nextId_;
        if (q->u32StartId > nextId_ || q->u32StartId < dropped_)
            return -1;
        page->u32Count = 0;
        page->u32NextId = 0;
        int matched = 0;
        const Item *last = nullptr;
        for (auto it = list_.rbegin(); it != list_.rend(); ++it) {
            const Item &r = *it;
            if (r.u32Id > q->u32StartId || r.u32Time < q->u32StartTime || r.u32Time > q->u32StopTime)
                continue;
            const bool keep = q->u32Type == ORVU_RESULT_INQ_ALL ||
                              (q->u32Type == ORVU_RESULT_INQ_KNOWN && r.u32Stranger == 0) ||
                              (q->u32Type == ORVU_RESULT_INQ_STRANGER && r.u32Stranger == 1);
            if (!keep)
                continue;
            if (page->u32Count < q->u32Count) {
                page->astItem[page->u32Count++] = r;
                last = &r;
            } else if (!first) {
                page->u32NextId = Below(*last);
                return matched;
            }
            matched++;
        }
        // Only a first page walks on past a full page, and knows whether
        // older matches remain.
        page->u32NextId = first && uint32_t(matched) > page->u32Count ? Below(*last) : ORVU_RESULT_END_ID;
        if (first)
            page->u32Total = uint32_t(matched);
        return matched;
    }

    uint32_t NextId() {
        std::lock_guard<std::mutex> l(mu_);
        if (!started_) {
            IPC_LOG_ERR(ORVU, "must be start first\n");
            return 0;
        }
        return nextId_;
    }

    uint32_t Saves() const { return saves_; }

private:
    // The start id of the page after one that ended at r, older matches
    // remaining. A start id of 0 asks for a first page, so a page that
    // would start at id 0 cannot be asked for: the pager ends instead of
    // going round again.
    static uint32_t Below(const Item &r) { return r.u32Id > 1 ? r.u32Id - 1 : ORVU_RESULT_END_ID; }

    void SaveLocked() {
        std::vector<Record> recs;
        recs.reserve(list_.size());
        for (const Item &it : list_)
            recs.push_back(T::Encode(it));
        if (Save(T::kFormat, {kMagic, uint32_t(list_.size()), dropped_, nextId_}, recs) == 0)
            saves_++;
    }

    // Sleeps one period in short steps, so that a stop is not kept waiting;
    // false when the store stops meanwhile.
    bool Nap() {
        const auto until = std::chrono::steady_clock::now() + kPeriod;
        while (running_) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= until)
                return true;
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, kStep));
        }
        return false;
    }

    void Sync() {
        pthread_setname_np(pthread_self(), T::kThread);
        while (Nap())
            if (dirty_) {
                std::lock_guard<std::mutex> l(mu_);
                dirty_ = false;
                SaveLocked();
            }
        std::lock_guard<std::mutex> l(mu_);
        dirty_ = false;
        SaveLocked();
    }

    std::mutex mu_;
    std::mutex life_;  // Start against Stop
    bool started_ = false;
    uint32_t dropped_ = 0, nextId_ = 0;
    std::list<Item> list_;
    std::thread thread_;
    std::atomic<bool> running_{false}, dirty_{false};
    std::atomic<uint32_t> saves_{0};
};

}  // namespace orvu_store
