// Inside the recorder: the recording contexts and the module state shared by
// the continuous, event and photo parts.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "rec_list.h"
#include "rec_mp4.h"
#include "rec_work.h"

namespace recwork {

// One file being written and the reader feeding it.
struct Context {
    void *pReader = nullptr;
    REC_MP4_WRITER *pWriter = nullptr;
    int fd = -1;                 // photo file
    char szPath[512] = "";       // host path of the file
    uint8_t *pu8Data = nullptr;  // the last frame read (the reader's buffer)
    uint64_t u64StartPts = 0;    // frame time stamp at the start of the file
    uint64_t u64LastPts = 0;     // of the last frame written
    bool bLastPts = false;
    bool bVideoAdded = false, bAudioAdded = false;
    bool bVideoSeen = false, bAudioSeen = false;
    uint32_t u32VCodec = 0, u32Width = 0, u32Height = 0, u32Fps = 0;
    uint32_t u32ACodec = 0, u32ARate = 0;
    REC_WORK_FRAME_S stFrame{};
};

struct Channel {
    std::atomic<bool> bRunning{false};
    uint32_t u32Chn = 0;
    bool bFirstOpen = false;
    std::atomic<uint32_t> u32State{REC_WORK_STATE_IDLE};
    Context ctx;
    REC_LIST_REQ_S stReq{};
    std::thread thread;
    std::mutex mu;  // the record state
};

struct Event {
    std::atomic<uint32_t> u32Chn{0};
    std::atomic<uint32_t> u32RecSec{0};
    std::atomic<uint32_t> u32TotalSec{0};
    uint32_t u32Type = 0;
    std::atomic<uint32_t> u32State{REC_WORK_STATE_IDLE};
    Context ctx;
    REC_LIST_REQ_S stReq{};
};

struct State {
    std::atomic<bool> bInit{false};
    REC_WORK_DESC_S stDesc{};
    std::atomic<uint8_t> u8Audio{0}, u8PackTime{5};
    REC_WORK_OPS_S stOps{};
    Channel chn[REC_WORK_CHN_MAX];
    Event event[REC_WORK_EVENT_MAX];
    std::mutex eventMu;  // event starts and extensions
    // Running event threads; the stop waits for them to close their files.
    std::mutex runMu;
    std::condition_variable runCv;
    uint32_t u32EventThreads = 0;
    Context photo;
    REC_LIST_REQ_S stPhotoReq{};
    std::mutex photoMu;
    std::mutex lifeMu;  // init, deinit, start and stop
};

extern State g_work;

// The card is mounted and ready and the record lists are loaded.
bool CardReady();
void SleepMs(uint32_t ms);

}  // namespace recwork

// Reads the next frame into the context: positive when one was read.
int REC_WORK_GetFrame(recwork::Context *pstCtx);
// Writes the context's frame into the file of folder u32List, cutting it
// after u32PackSec seconds at a key frame: negative on failure.
int REC_WORK_SaveFrame(uint32_t u32List, recwork::Context *pstCtx, REC_LIST_REQ_S *pstReq,
                       uint32_t u32PackSec);
// Closes the reader and the file, and sets the file's item in folder u32List.
void REC_WORK_CloseFile(uint32_t u32List, recwork::Context *pstCtx, REC_LIST_REQ_S *pstReq);
// Opens a file in folder u32List: names it into the request; 0 or -1.
int REC_FILE_WriteOpen(uint32_t u32List, recwork::Context *pstCtx, REC_LIST_REQ_S *pstReq);
// Writes the context's frame (photos: u32Len bytes of pu8Data); negative on failure.
int64_t REC_FILE_Write(uint32_t u32List, recwork::Context *pstCtx);
// Closes the file: its length on disk (photos 0).
uint32_t REC_FILE_Close(uint32_t u32List, recwork::Context *pstCtx);
