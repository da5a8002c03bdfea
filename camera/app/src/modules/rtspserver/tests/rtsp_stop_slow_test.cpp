// A live session whose encoder falls silent: 30 failed reads counted over
// the whole session end it, with BYE, even when frames came in between.
#include "ipc_cfg.h"
#include "ipc_mbuffer.h"
#include "rtsp_session.h"
#include "rtsp_test_util.h"
#include "test_support.h"

#include <chrono>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; pos += what.size())
        ++n;
    return n;
}

TEST(RtspLiveStop, ThirtyFailedReadsOverTheWholeSessionEndItWithBye) {
    ipctest::TempRoot root("/dev/shm");
    ASSERT_EQ(IPC_CFG_Init(), 0);
    ASSERT_EQ(IPC_MBUFFER_Init(0, 1 << 20), 0);
    MBUFFER_READER_S *writer = IPC_MBUFFER_OpenWrite(0);
    std::string out, log;
    {
        rtsptest::PairSession ps;
        ASSERT_EQ(ps.Feed("DESCRIBE rtsp://127.0.0.1/stream0 RTSP/1.0\r\nCSeq: 1\r\n\r\n"), 0);
        ASSERT_EQ(ps.Feed("SETUP rtsp://127.0.0.1/stream0/trackID=0 RTSP/1.0\r\nCSeq: 2\r\n"
                          "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n"),
                  0);
        ps.Replies();
        const RTSP_MEDIA_DESC_S &d = ps.get()->stMedia;
        ipctest::StdoutCapture cap;
        ASSERT_EQ(ps.Feed("PLAY rtsp://127.0.0.1/stream0 RTSP/1.0\r\nCSeq: 3\r\n\r\n"), 0);
        // Eight silent seconds, then a burst of frames, then silence again.
        std::this_thread::sleep_for(8500ms);
        for (int i = 0; i < 5; ++i) {
            const unsigned char frame[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0xA0};
            MBUFFER_FRAME_HEAD_S h{};
            h.u32FrameType = MBUFFER_FRAME_TYPE_VIDEO;
            h.u32PicSize = static_cast<uint32_t>(d.s32Width) << 16 | static_cast<uint32_t>(d.s32Height);
            h.u8FrameKind = MBUFFER_VIDEO_KIND_IDR;
            h.u8FrameRate = static_cast<uint8_t>(d.s32FrameRate);
            h.u8VideoCodec = MBUFFER_VIDEO_CODEC_H264;
            h.u32PayloadLen = sizeof frame;
            h.u64Pts = 1000000 + static_cast<uint64_t>(i) * 40000;
            ASSERT_GT(IPC_MBUFFER_WriteFrame(writer, frame, sizeof frame, &h), 0);
            std::this_thread::sleep_for(100ms);
        }
        auto end = std::chrono::steady_clock::now() + 90s;
        while (ps.get()->s32State != RTSP_STATE_STOPPING && std::chrono::steady_clock::now() < end) {
            pollfd p{ps.peer(), POLLIN, 0};
            poll(&p, 1, 200);
            out += ps.Replies();
        }
        out += ps.Replies();
        log = cap.Take();
        EXPECT_EQ(ps.get()->s32State, RTSP_STATE_STOPPING);
    }
    IPC_MBUFFER_CloseWrite(writer);
    IPC_MBUFFER_UnInit(0);
    IPC_CFG_UnInit();
    // A good read does not reset the count: eight before the burst and 22 after.
    EXPECT_EQ(Count(log, "get frame failed"), 30u);
    // Five frames went out, then BYE "restart" on the RTCP channel.
    EXPECT_EQ(Count(out, std::string("$\x00", 2)), 5u);
    EXPECT_NE(out.find(std::string("$\x01\x00\x20\x81\xcb", 6)), std::string::npos);
    EXPECT_NE(out.find("restart"), std::string::npos);
}

}  // namespace
