// Replay of recordings: two slots, each reading one recording by name or the
// recordings of a channel's time range in order. One mutex serialises every
// slot operation, the index queries and file reads included; it is taken
// before a list mutex, never after.
// Only the replay operations live in this file, so that a test can link its
// own replay in their place.
#include "rec_replay.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "rec_disk.h"
#include "rec_list.h"
#include "rec_log.h"
#include "rec_mp4_read.h"

// Plays recordings back through a fixed set of slots: REC_REPLAY_Open returns a slot index, which
// the read, seek and close calls take. By name a slot reads a single file; by time
// REC_REPLAY_GetData walks the files of the range with list queries, and u32NextPos carries the
// position from one query to the next. Frame bytes go straight into the caller's buffer, while the
// slot's stInfo supplies the format of each frame. Reaching the end of the data or failing to read
// closes the slot before -1 is returned. The asserts stop the build when a structure's layout
// changes.
static_assert(sizeof(REC_REPLAY_REQ_S) == 136 && offsetof(REC_REPLAY_REQ_S, szName) == 8 &&
                  offsetof(REC_REPLAY_REQ_S, stTime.u32Chn) == 8 &&
                  offsetof(REC_REPLAY_REQ_S, stTime.u32Start) == 20 &&
                  offsetof(REC_REPLAY_REQ_S, stTime.u32Stop) == 24,
              "replay request");
static_assert(sizeof(REC_REPLAY_INFO_S) == 28 && offsetof(REC_REPLAY_INFO_S, u16Width) == 20 &&
                  offsetof(REC_REPLAY_INFO_S, s32FrameRate) == 24,
              "replay information");
static_assert(sizeof(REC_FRAME_INFO_S) == 24 && offsetof(REC_FRAME_INFO_S, u32SampleRate) == 4 &&
                  offsetof(REC_FRAME_INFO_S, stVideo.u16Height) == 6 &&
                  offsetof(REC_FRAME_INFO_S, u8FrameRate) == 8 && offsetof(REC_FRAME_INFO_S, u8Codec) == 9 &&
                  offsetof(REC_FRAME_INFO_S, u8Chns) == 10 && offsetof(REC_FRAME_INFO_S, u32Len) == 12 &&
                  offsetof(REC_FRAME_INFO_S, u64Pts) == 16,
              "replay frame information");

namespace {

// Slots are cleared with memset, and a zeroed slot is an idle one, so members that need a
// constructor must stay out.
struct Slot {
    // Null while one file of a range is exchanged for another, so that a failure in between does
    // not close the old file twice.
    REC_MP4_READER *pstFile;
    bool bUsed;
    // Handed to every file open, so after a change of file the frames are described by the new
    // file's values.
    REC_REPLAY_INFO_S stInfo;
    REC_REPLAY_REQ_S stReq; /* as given */
    uint32_t u32NextPos;    /* where the next file of the range is searched */
    uint32_t u32Start;      /* the range as written back: seeks count from its start */
    uint32_t u32Stop;
};

struct State {
    std::mutex mu;
    std::atomic<bool> bInit{false}; /* also read before the mutex, for the refusals */
    Slot astSlot[REC_REPLAY_SLOT_NUM];
};

State g_replay;

bool SlotOk(int slot) {
    return slot >= 0 && slot < REC_REPLAY_SLOT_NUM;
}

// Called with the mutex held.
void CloseSlot(Slot &s) {
    // Closing needs the kind from stReq, so it has to come before the slot is wiped.
    if (s.pstFile != nullptr)
        REC_FILE_ReadClose(s.stReq.s32Kind, s.pstFile);
    memset(&s, 0, sizeof s);
}

// Channel and kind come from the slot's stored request, so stReq must be set before any query is
// made.
REC_LIST_INQ_S Inquiry(const Slot &s, uint32_t begin, uint32_t end, uint32_t count, uint32_t pos) {
    REC_LIST_INQ_S q{};
    q.u32Channel = s.stReq.stTime.u32Chn;
    q.u32BeginTime = begin;
    q.u32EndTime = end;
    q.u32FileType = static_cast<uint32_t>(s.stReq.s32Kind);
    q.s32EventType = -1;
    q.u32Count = count;
    q.u32ReqPos = pos;
    return q;
}

// The one recording of [begin, end] at or after pos, oldest first; false
// when there is none.
bool FindOne(const Slot &s, uint32_t begin, uint32_t end, uint32_t pos, REC_LIST_REQ_S *item,
             uint32_t *next) {
    // With a count of 1 the result's u32NextPos belongs to the search after this recording, which
    // is what NextFile needs. On failure neither output is written.
    REC_LIST_INQ_S q = Inquiry(s, begin, end, 1, pos);
    REC_LIST_INQ_RESULT_S res;
    if (REC_LIST_InqByOldPos(&q, &res) < 0 || res.u32Num != 1)
        return false;
    *item = res.astItem[0];
    *next = res.u32NextPos;
    return true;
}

// Opens an item's file and moves it on to `at` when it starts earlier.
bool OpenItem(Slot &s, const REC_LIST_REQ_S &item, uint32_t at) {
    char name[REC_REPLAY_NAME_LEN];
    memcpy(name, item.szName, sizeof name);
    // The name may fill the whole array, so the copy is terminated by force.
    name[sizeof name - 1] = '\0';
    s.pstFile = REC_FILE_ReadOpen(s.stReq.s32Kind, name, &s.stInfo);
    if (s.pstFile == nullptr)
        return false;
    // A recording that starts at 1000 and is wanted from 1030 is moved on by 30 seconds. NextFile
    // passes 0, which no start time is below, so the following files play from their beginning.
    if (item.u32StartTime < at)
        REC_FILE_Seek(s.pstFile, at - item.u32StartTime);
    return true;
}

// Narrows [start, stop] to the recordings it overlaps: the first one's start
// and the last one's end. Pages through every match.
void Narrow(const Slot &s, uint32_t *start, uint32_t *stop) {
    REC_LIST_INQ_RESULT_S res;
    // For a request of 100 to 500 with recordings at 150 and 300, each 60 seconds long, the range
    // becomes 150 to 360. Without a match it stays as it was, and the search in OpenByTime then
    // reports the failure.
    REC_LIST_INQ_S q = Inquiry(s, *start, *stop, REC_LIST_INQ_MAX, 0);
    if (REC_LIST_InqByOldPos(&q, &res) < 0 || res.u32Num == 0)
        return;
    if (*start < res.astItem[0].u32StartTime)
        *start = res.astItem[0].u32StartTime;
    // Held in 64 bits because start plus length could wrap in 32.
    uint64_t lastEnd = 0;
    for (;;) {
        // This refers into res, so the end must be computed before the next query overwrites the
        // page.
        const REC_LIST_REQ_S &last = res.astItem[res.u32Num - 1];
        lastEnd = static_cast<uint64_t>(last.u32StartTime) + last.u32TimeLen;
        // A page that is not full is the last one. If the last page happens to be exactly full,
        // one more query finds nothing and the end computed so far stands.
        if (res.u32Num < REC_LIST_INQ_MAX)
            break;
        q = Inquiry(s, *start, *stop, REC_LIST_INQ_MAX, res.u32NextPos);
        if (REC_LIST_InqByOldPos(&q, &res) < 0 || res.u32Num == 0)
            break;
    }
    if (lastEnd < *stop)
        *stop = static_cast<uint32_t>(lastEnd);
}

int OpenByTime(Slot &s, REC_REPLAY_REQ_S *req) {
    uint32_t start = req->stTime.u32Start, stop = req->stTime.u32Stop;
    if (start >= stop) {
        REC_LOG_ERR("replay time error\n");
        return -1;
    }
    Narrow(s, &start, &stop);
    REC_LIST_REQ_S item;
    uint32_t next = 0;
    // Narrowing can leave the range empty: a single match at 150 with length 0 makes both ends
    // 150, and that is refused like no match at all.
    if (start >= stop || !FindOne(s, start, stop, 0, &item, &next)) {
        REC_LOG_ERR("have not record file\n");
        return -1;
    }
    if (!OpenItem(s, item, start)) {
        REC_LOG_ERR("open file fail\n");
        return -1;
    }
    // The slot counts as taken only after its file is open; until then REC_REPLAY_Open clears it
    // on failure.
    s.bUsed = true;
    s.u32NextPos = next;
    s.u32Start = start;
    s.u32Stop = stop;
    // The caller gets the narrowed range back, because the seconds given to REC_REPLAY_Seek count
    // from this start and not from the one requested.
    req->stTime.u32Start = start;
    req->stTime.u32Stop = stop;
    return 0;
}

// The file of the range ended: the next one, or false (the slot is to be
// closed).
bool NextFile(Slot &s) {
    // The finished file is closed before the search. If the search or the open fails, the caller
    // closes the slot, and the null pointer then tells CloseSlot that no file is left.
    REC_FILE_ReadClose(s.stReq.s32Kind, s.pstFile);
    s.pstFile = nullptr;
    REC_LIST_REQ_S item;
    uint32_t next = 0;
    if (!FindOne(s, s.stReq.stTime.u32Start, s.stReq.stTime.u32Stop, s.u32NextPos, &item, &next)) {
        REC_LOG_ERR("have not record file\n");
        return false;
    }
    if (!OpenItem(s, item, 0)) {
        REC_LOG_ERR("open file fail\n");
        return false;
    }
    s.u32NextPos = next;
    return true;
}

void Describe(const REC_REPLAY_INFO_S &info, REC_FRAME_INFO_S *f) {
    // The type must already be set by the read. Audio has to leave here, because u32SampleRate at
    // offset 4 shares its bytes with the picture size, whose height lies at offset 6.
    if (f->u32Type == REC_FRAME_AUDIO) {
        f->u32SampleRate = static_cast<uint32_t>(info.s32SampleRate);
        f->u8BitWidth = static_cast<uint8_t>(info.s32BitWidth);
        f->u8Codec = static_cast<uint8_t>(info.s32AudioCodec);
        f->u8Chns = static_cast<uint8_t>(info.s32AudioChn);
        return;
    }
    f->stVideo.u16Width = info.u16Width;
    f->stVideo.u16Height = info.u16Height;
    f->u8FrameRate = static_cast<uint8_t>(info.s32FrameRate);
    f->u8Codec = static_cast<uint8_t>(info.s32VideoCodec);
    // This replaces the type set by the read, so MJPEG pictures no longer show whether they were
    // key frames.
    if (info.s32VideoCodec == REC_VIDEO_CODEC_MJPEG)
        f->u32Type = REC_FRAME_JPEG;
}

}  // namespace

extern "C" int REC_REPLAY_Init(void) {
    std::lock_guard<std::mutex> lock(g_replay.mu);
    // A repeated start leaves the slots alone, since some may be playing.
    if (g_replay.bInit)
        return 0;
    for (Slot &s : g_replay.astSlot)
        memset(&s, 0, sizeof s);
    g_replay.bInit = true;
    return 0;
}

extern "C" void REC_REPLAY_Deinit(void) {
    std::lock_guard<std::mutex> lock(g_replay.mu);
    if (!g_replay.bInit)
        return;
    // The mutex is held, so a read in progress on a slot ends before its file is closed.
    for (Slot &s : g_replay.astSlot)
        CloseSlot(s);
    g_replay.bInit = false;
    REC_LOG_DBG("replay uninit ok\n");
}

extern "C" int REC_REPLAY_Open(REC_REPLAY_REQ_S *pstReq, REC_REPLAY_INFO_S *pstInfo) {
    if (!g_replay.bInit) {
        REC_LOG_ERR("replay not init\n");
        return -1;
    }
    if (REC_DISK_GetStatus() != REC_DISK_STATUS_READY || !REC_LIST_IsReady()) {
        REC_LOG_ERR("disk not ok\n");
        return -1;
    }
    if (pstReq == nullptr || pstReq->s32Kind > REC_REPLAY_KIND_EVENT)
        return -1;
    std::lock_guard<std::mutex> lock(g_replay.mu);
    // Checked again because REC_REPLAY_Deinit may have run between the first test and taking the
    // mutex.
    if (!g_replay.bInit) {
        REC_LOG_ERR("replay not init\n");
        return -1;
    }
    // The lowest idle slot is taken. The mutex stays held until bUsed is set, so two callers
    // cannot get the same one.
    int slot = 0;
    while (slot < REC_REPLAY_SLOT_NUM && g_replay.astSlot[slot].bUsed)
        ++slot;
    if (slot == REC_REPLAY_SLOT_NUM) {
        REC_LOG_ERR("replay have not idle fd\n");
        return -1;
    }
    Slot &s = g_replay.astSlot[slot];
    memset(&s, 0, sizeof s);
    // Stored before any file is opened, since the queries and CloseSlot read channel and kind from
    // here.
    s.stReq = *pstReq;
    if (pstReq->u32Mode == REC_REPLAY_MODE_NAME) {
        char name[REC_REPLAY_NAME_LEN];
        memcpy(name, pstReq->szName, sizeof name);
        name[sizeof name - 1] = '\0';
        s.pstFile = REC_FILE_ReadOpen(pstReq->s32Kind, name, &s.stInfo);
        if (s.pstFile == nullptr) {
            REC_LOG_ERR("open file fail\n");
            memset(&s, 0, sizeof s);
            return -1;
        }
        s.bUsed = true;
    } else if (pstReq->u32Mode == REC_REPLAY_MODE_TIME) {
        if (OpenByTime(s, pstReq) != 0) {
            CloseSlot(s);
            return -1;
        }
    }
    if (pstInfo != nullptr)
        *pstInfo = s.stInfo;
    return slot;
}

extern "C" int REC_REPLAY_Close(int s32Slot) {
    if (!g_replay.bInit) {
        REC_LOG_ERR("replay not init\n");
        return -1;
    }
    if (!SlotOk(s32Slot)) {
        REC_LOG_ERR("replay fd error\n");
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_replay.mu);
    Slot &s = g_replay.astSlot[s32Slot];
    // Closing an idle slot succeeds. The index is the only handle, and a later open may hand it
    // out again, so a caller must forget it after closing.
    if (s.bUsed)
        CloseSlot(s);
    return 0;
}

extern "C" int REC_REPLAY_GetData(int s32Slot, void *pBuf, uint32_t u32BufSize, REC_FRAME_INFO_S *pstFrame) {
    if (!g_replay.bInit) {
        REC_LOG_ERR("replay not init\n");
        return -1;
    }
    if (!SlotOk(s32Slot)) {
        REC_LOG_ERR("replay fd error\n");
        return -1;
    }
    if (pBuf == nullptr || pstFrame == nullptr) {
        REC_LOG_ERR("param error\n");
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_replay.mu);
    Slot &s = g_replay.astSlot[s32Slot];
    // For an idle slot the 0 comes without a frame: *pstFrame is not written.
    if (!s.bUsed || s.pstFile == nullptr)
        return 0;
    // Loops over samples without content and over changes of file until there is a frame, an error
    // or the end. The mutex is held throughout, so the other slot waits meanwhile.
    for (;;) {
        REC_FRAME_INFO_S f{};
        int rc = REC_FILE_Read(s.stReq.s32Kind, s.pstFile, pBuf, u32BufSize, &f);
        if (rc < 0) {
            REC_LOG_ERR("replay read data error\n");
            CloseSlot(s);
            return -1;
        }
        if (rc > 0) {
            // Empty samples and frames larger than the buffer carry nothing.
            if (f.u32Len == 0)
                continue;
            Describe(s.stInfo, &f);
            *pstFrame = f;
            return 0;
        }
        // The normal end of a named recording also returns -1 with the slot closed, just as a read
        // error does; only the log tells them apart.
        if (s.stReq.u32Mode == REC_REPLAY_MODE_NAME) {
            REC_LOG_PRI("replay file play finish\n");
            CloseSlot(s);
            return -1;
        }
        if (!NextFile(s)) {
            CloseSlot(s);
            return -1;
        }
    }
}

extern "C" int REC_REPLAY_Seek(int s32Slot, int s32Sec) {
    if (!g_replay.bInit) {
        REC_LOG_ERR("replay not init\n");
        return -1;
    }
    if (!SlotOk(s32Slot)) {
        REC_LOG_ERR("replay fd error\n");
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_replay.mu);
    Slot &s = g_replay.astSlot[s32Slot];
    // A bad position is not merely refused: here, and for one beyond the range below, the slot is
    // closed and must be opened again.
    if (s32Sec < 0) {
        REC_LOG_ERR("param error\n");
        CloseSlot(s);
        return -1;
    }
    if (!s.bUsed || s.pstFile == nullptr)
        return 0;
    uint32_t sec = static_cast<uint32_t>(s32Sec);
    if (s.stReq.u32Mode == REC_REPLAY_MODE_NAME) {
        REC_FILE_Seek(s.pstFile, sec);
        return 0;
    }
    // For a range of 150 to 360 a seek to 210 is accepted and one to 211 is not. OpenByTime stored
    // a start below the stop, so the difference cannot wrap.
    if (sec > s.u32Stop - s.u32Start) {
        REC_LOG_ERR("seek time error\n");
        CloseSlot(s);
        return -1;
    }
    // The current file is closed even when the target lies inside it, because the search below
    // picks the file afresh.
    REC_FILE_ReadClose(s.stReq.s32Kind, s.pstFile);
    s.pstFile = nullptr;
    uint32_t at = s.u32Start + sec;
    REC_LIST_REQ_S item;
    uint32_t next = 0;
    // A seek to the very end still finds the recording that ends there.
    if (!FindOne(s, at, at < s.u32Stop ? s.u32Stop : at + 1, 0, &item, &next)) {
        REC_LOG_ERR("have not record file\n");
        CloseSlot(s);
        return -1;
    }
    // With recordings at 150 and 300 of 60 seconds each, a seek of 40 opens the first one 40
    // seconds in. A seek of 100 falls into the gap at 250, so the second one plays from its start.
    if (!OpenItem(s, item, at)) {
        REC_LOG_ERR("open file fail\n");
        CloseSlot(s);
        return -1;
    }
    // Playback goes on from the recording found, so the position kept for NextFile has to move
    // with it.
    s.u32NextPos = next;
    return 0;
}
