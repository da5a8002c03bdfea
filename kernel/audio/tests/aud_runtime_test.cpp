// Stream runtime: registration, pointer arithmetic, start, waits, wraps,
// overruns, copies and drain, against the FIFO model through a test
// interface. One small ring (4 x 256 frames, stereo 16-bit) shows the faults.
#include <atomic>
#include <numeric>
#include <thread>

#include "aud_fixture.h"

namespace {

constexpr uint32_t kN = 1024;          // 4 x 256 frames
// The boundary is a whole multiple of the ring, 4194304 = 4096 * 1024, so a pointer that wraps
// there keeps its offset inside the ring.
constexpr uint32_t kB = kN * 4096;     // boundary
constexpr uint64_t kPeriodUs = 32000;  // 256 frames at 8000 Hz
constexpr uint32_t kFrameBytes = 4;    // stereo 16-bit

// ---------------- pointer arithmetic ----------------

struct PtrCase {
    // Both pointers are running frame positions from 0 up to the boundary, not offsets into the
    // ring. Playback room is hw + N - appl and capture fill is hw - appl, each brought back into
    // range by one boundary. For 5 / kB - 5 that gives 5 - (kB - 5) + kB = 10 frames captured.
    uint32_t hw, appl;
    uint32_t playback_avail, capture_avail;
};

TEST(AudioPointerTest, AvailAcrossTheBoundary) {
    const PtrCase cases[] = {
        {0, 0, kN, 0},
        {0, 512, 512, kB - 512},
        {100, 1124, 0, kB - 1024},
        {512, 0, kN + 512, 512},        // playback: underrun shows as avail > N
        {kB - 10, 502, 512, kB - 512},  // appl wrapped at the boundary, hw not yet
        {5, kB - 5, kN + 10, 10},       // hw wrapped first
        {3, kB - 253, kN + 256, 256},
        {kB - 1, kB - 1, kN, 0},
        {1280, 0, kN + 1280, 1280},  // capture: reader behind by more than N
    };
    for (const auto &c : cases) {
        cvx_runtime rt{};
        rt.buffer_size = kN;
        rt.boundary = kB;
        rt.hw_ptr = c.hw;
        rt.appl_ptr = c.appl;
        SCOPED_TRACE(std::to_string(c.hw) + "/" + std::to_string(c.appl));
        EXPECT_EQ(snd_pcm_playback_avail(&rt), c.playback_avail);
        // This is unsigned arithmetic, so an underrun gives a wrapped value: for 512/0 the right
        // side is 1024 - 1536 = 0xFFFFFE00.
        EXPECT_EQ(snd_pcm_playback_hw_avail(&rt), kN - c.playback_avail);
        EXPECT_EQ(snd_pcm_capture_avail(&rt), c.capture_avail);
        EXPECT_EQ(snd_pcm_capture_hw_avail(&rt), kN - c.capture_avail);
    }
}

TEST(AudioPointerTest, StateCheck) {
    EXPECT_EQ(cvx_snd_state_update(CVX_STATE_XRUN), -EPIPE);
    for (uint32_t s : {2u, 3u, 5u, 6u})
        EXPECT_EQ(cvx_snd_state_update(s), 0) << s;
    kmxt::ClearLog();
    // An unknown state is only logged; it does not fail the caller. Among the states tried here,
    // just the overrun state gives an error.
    EXPECT_EQ(cvx_snd_state_update(9), 0);
    EXPECT_TRUE(kmxt::LogContains("unknown state=9"));
}

class AudioRuntimeTest : public AudioDrvTest {
protected:
    std::vector<uint8_t> Pattern(uint32_t frames, uint8_t seed = 1) {
        std::vector<uint8_t> v(frames * kFrameBytes);
        // 13 is odd, so the bytes run through all 256 values before they repeat, and data shifted
        // by a few bytes no longer matches. With seed 1 it starts 1, 14, 27.
        for (size_t i = 0; i < v.size(); i++)
            v[i] = static_cast<uint8_t>(i * 13 + seed);
        return v;
    }
    // Lengths and results are in frames: 4 bytes of data make one frame. A negative result is an
    // errno value.
    long Write(cvx_runtime *rt, const std::vector<uint8_t> &data, uint32_t flags = 0) {
        return cvx_audiohal_write(rt, data.data(), static_cast<uint32_t>(data.size() / kFrameBytes), flags);
    }
    long Read(cvx_runtime *rt, std::vector<uint8_t> &data, uint32_t flags = 0) {
        return cvx_audiohal_read(rt, data.data(), static_cast<uint32_t>(data.size() / kFrameBytes), flags);
    }
    bool Enabled(uint32_t base) { return model_->Reg(base + DDR_CTRL0) & DDR_CTRL0_EN; }
};

// ---------------- registration ----------------

TEST_F(AudioRuntimeTest, EveryListedIdRegistersOnce) {
    struct Id {
        uint32_t device, flags, id;
    };
    std::vector<Id> ids;
    for (uint32_t d : {0u, 1u, 2u, 3u})
        ids.push_back({d, 0, d});
    // A capture device gets id device + 16, which keeps it apart from the playback device of the
    // same number. Device 2 is missing because id 18 is refused.
    for (uint32_t d : {0u, 1u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u})
        ids.push_back({d, AUDIO_PCM_CAPTURE, d + 16});
    ASSERT_EQ(ids.size(), 15u);
    cvx_hw_params p = Params({});
    std::vector<cvx_runtime *> rts;
    for (const auto &i : ids) {
        kmxt::ClearLog();
        cvx_runtime *rt = cvx_runtime_register(&p, i.device, i.flags);
        ASSERT_NE(rt, nullptr) << i.id;
        EXPECT_EQ(rt->id, i.id);
        EXPECT_EQ(rt->direction, i.flags ? AUD_CAPTURE : AUD_PLAYBACK);
        EXPECT_EQ(rt->state, static_cast<uint32_t>(CVX_STATE_OPEN));
        EXPECT_TRUE(kmxt::LogContains("register device :" + std::to_string(i.id)));
        rts.push_back(rt);
    }
    for (cvx_runtime *rt : rts) {
        // The id is copied first, because rt must not be touched after it has been unregistered.
        uint32_t id = rt->id;
        kmxt::ClearLog();
        EXPECT_EQ(cvx_runtime_unregister(rt), 0);
        EXPECT_TRUE(kmxt::LogContains("unreg id=" + std::to_string(id) + " ref_count=0"));
    }
}

TEST_F(AudioRuntimeTest, DuplicateAndUnsupportedIdsAreRefused) {
    cvx_hw_params p = Params({});
    cvx_runtime *rt = cvx_runtime_register(&p, 0, AUDIO_PCM_CAPTURE);
    ASSERT_NE(rt, nullptr);
    kmxt::ClearLog();
    EXPECT_EQ(cvx_runtime_register(&p, 0, AUDIO_PCM_CAPTURE), nullptr);
    EXPECT_TRUE(kmxt::LogContains("16 ref_count=1 already register"));
    // The playback id 0 is another device.
    cvx_runtime *out = cvx_runtime_register(&p, 0, 0);
    ASSERT_NE(out, nullptr);

    struct Bad {
        uint32_t device, flags;
        // The log shows the computed id, not the device: capture device 12 appears as 12 + 16 =
        // 28. 0xFFFFFFF0 + 16 wraps to 0 in 32 bits, so the range has to be checked on the device
        // before the addition.
        const char *log;
    } bad[] = {
        {12, AUDIO_PCM_CAPTURE, "no support device :28"},
        {2, AUDIO_PCM_CAPTURE, "no support device :18"},
        {4, 0, "no support device :4"},
        {0xFFFFFFF0u, AUDIO_PCM_CAPTURE, "no support device :0"},  // would alias playback 0
    };
    for (const auto &b : bad) {
        kmxt::ClearLog();
        EXPECT_EQ(cvx_runtime_register(&p, b.device, b.flags), nullptr) << b.log;
        EXPECT_TRUE(kmxt::LogContains(b.log)) << b.log;
    }
    EXPECT_EQ(cvx_runtime_unregister(out), 0);
    EXPECT_EQ(cvx_runtime_unregister(rt), 0);
    // Freed: the id can be registered again.
    rt = cvx_runtime_register(&p, 0, AUDIO_PCM_CAPTURE);
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(cvx_runtime_unregister(rt), 0);
    kmxt::ClearLog();
    // Unregistering a null runtime counts as success and leaves only a log line.
    EXPECT_EQ(cvx_runtime_unregister(nullptr), 0);
    EXPECT_TRUE(kmxt::LogContains("no device needs to unregister"));
}

TEST_F(AudioRuntimeTest, RingConfigurationIsChecked) {
    cvx_hw_params p = Params({});
    cvx_runtime *rt = cvx_runtime_register(&p, 0, 0);
    ASSERT_NE(rt, nullptr);
    ASSERT_EQ(cvx_runtime_config(rt, &p), 0);
    EXPECT_EQ(rt->buffer_size, kN);
    EXPECT_EQ(rt->boundary, kB);
    EXPECT_EQ(rt->dma_bytes, kN * kFrameBytes);
    // For playback the start threshold comes out as half the ring, 1024 / 2 = 512 frames. The
    // capture stream below gets 1, so that a read can start it at once.
    cvx_runtime_set_thresholds(rt, 0, 7, 9);
    EXPECT_EQ(rt->start_threshold, kN / 2);
    // Each copy differs from a good configuration in one field, so each refusal has a single
    // cause. With 2^20 periods of 256 frames the ring is 2^28 frames, and 4096 times that is 2^40.
    // 12 bits per frame is not a whole number of bytes.
    cvx_hw_params bad[5] = {p, p, p, p, p};
    bad[0].period_size = 0;
    bad[1].rate = 0;
    bad[2].frame_bits = 0;
    bad[3].period_count = 1u << 20;  // pointers would pass 32 bits
    bad[4].frame_bits = 12;
    for (auto &b : bad)
        EXPECT_EQ(cvx_runtime_config(rt, &b), -EINVAL);
    EXPECT_EQ(rt->buffer_size, kN) << "a refused configuration changed the ring";
    EXPECT_EQ(cvx_runtime_unregister(rt), 0);

    rt = cvx_runtime_register(&p, 0, AUDIO_PCM_CAPTURE);
    ASSERT_EQ(cvx_runtime_config(rt, &p), 0);
    cvx_runtime_set_thresholds(rt, 0, 0, 0);
    EXPECT_EQ(rt->start_threshold, 1u);
    EXPECT_EQ(cvx_runtime_unregister(rt), 0);
}

// ---------------- open and close ----------------

TEST_F(AudioRuntimeTest, OpenBindsInterfaceFifoInterruptAndRing) {
    cvx_runtime *rt = OpenStream(0, AUDIO_PCM_CAPTURE);
    ASSERT_NE(rt, nullptr);
    // The whole call list is compared, so the order counts too: the interface is opened and muted
    // before its parameters are set, and both prepare calls come last.
    EXPECT_EQ(IntfCalls(),
              (std::vector<std::string>{"open 0", "mute 0 1", "hw_params 2 8000", "pf prepare", "prepare"}));
    EXPECT_EQ(rt->irq, kToddrAIrq);
    EXPECT_TRUE(kmxt::IrqRequested(kToddrAIrq));
    EXPECT_EQ(kmxt::MemName(rt->dma_phys), "audio_dma_buf");
    EXPECT_EQ(reinterpret_cast<uintptr_t>(rt->dma_area) % 128, 0u);
    EXPECT_EQ(rt->dma_phys_base, rt->dma_phys);
    EXPECT_EQ(rt->state, static_cast<uint32_t>(CVX_STATE_PREPARED));
    // Emptying the list leaves only the calls made by the close, which must stop the stream before
    // it frees and shuts down.
    IntfCalls().clear();
    CloseStream(rt);
    EXPECT_EQ(IntfCalls(),
              (std::vector<std::string>{"pf trigger 0", "trigger 0", "pf hw_free", "shutdown", "close 0"}));
    EXPECT_FALSE(kmxt::IrqRequested(kToddrAIrq));
    EXPECT_EQ(kmxt::MemAreas(), 0);
    // The FIFO is free again.
    rt = OpenStream(0, AUDIO_PCM_CAPTURE);
    ASSERT_NE(rt, nullptr);
    // Getting index 0 again is only possible if the close gave the capture FIFO back.
    EXPECT_EQ(rt->toddr_index, 0u);
}

TEST_F(AudioRuntimeTest, CaptureDeviceFiveTakesPlaybackFifoAsInterrupt) {
    cvx_runtime *rt = OpenStream(5, AUDIO_PCM_CAPTURE);
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(rt->id, 21u);
    // This device is a capture stream with a capture FIFO, yet its interrupt is that of playback
    // FIFO A. It gets a ring like other streams but opens no interface.
    EXPECT_EQ(rt->irq, kFrddrAIrq);
    EXPECT_TRUE(IntfCalls().empty()) << "an interface was opened";
    EXPECT_NE(rt->dma_area, nullptr);
    // The pointer update skips its overrun check: a far position changes no state.
    cvx_audiohal_start(rt);
    model_->SetReg(ddr_info[AUD_CAPTURE][0].base + DDR_STATUS2, rt->dma_phys + 3000 * kFrameBytes / 4);
    snd_pcm_update_hw_ptr0(rt, 0);
    EXPECT_EQ(rt->state, static_cast<uint32_t>(CVX_STATE_RUNNING));
}

TEST_F(AudioRuntimeTest, FifoWithoutInterruptFailsUnlessStartupSucceeds) {
    // FIFOs are handed out in order, so these two streams occupy capture FIFOs 0 and 1 and leave
    // index 2 for the next one.
    ASSERT_NE(OpenStream(0, AUDIO_PCM_CAPTURE), nullptr);
    ASSERT_NE(OpenStream(1, AUDIO_PCM_CAPTURE), nullptr);
    int err = 0;
    EXPECT_EQ(OpenStream(7, AUDIO_PCM_CAPTURE, {}, &err), nullptr);  // FIFO c: no interrupt
    EXPECT_EQ(err, -EINVAL);
    SetIntfStartup(true, 0);
    cvx_runtime *rt = OpenStream(7, AUDIO_PCM_CAPTURE, {}, &err);
    ASSERT_NE(rt, nullptr);
    // The index is again 2, so the failed open above did not keep its FIFO. This time a startup
    // result of 0 lets the open succeed, with irq left at -1.
    EXPECT_EQ(rt->toddr_index, 2u);
    EXPECT_EQ(rt->irq, -1);
}

TEST_F(AudioRuntimeTest, OpenWithoutTheMemoryServiceFails) {
    kmxt::RemoveService(KMX_ID_MEM);
    kmxt::ClearLog();
    int err = 0;
    EXPECT_EQ(OpenStream(0, 0, {}, &err), nullptr);
    EXPECT_EQ(err, -ENOMEM);
    EXPECT_TRUE(kmxt::LogContains("the PMZ module has not been initialized !"));
}

// ---------------- playback ----------------

TEST_F(AudioRuntimeTest, PlaybackStartsWhenHalfTheRingIsQueued) {
    cvx_runtime *rt = OpenStream(0, 0);
    ASSERT_NE(rt, nullptr);
    ASSERT_EQ(rt->start_threshold, 512u);
    uint32_t fifo = ddr_info[AUD_PLAYBACK][rt->frddr_index].base;
    kmxt::ClearLog();
    // 511 frames are one short of the threshold of 512, so the stream stays prepared. The single
    // frame after them starts it.
    EXPECT_EQ(Write(rt, Pattern(511)), 511);
    EXPECT_EQ(rt->state, static_cast<uint32_t>(CVX_STATE_PREPARED));
    EXPECT_FALSE(Enabled(fifo));
    EXPECT_EQ(Write(rt, Pattern(1)), 1);
    EXPECT_EQ(rt->state, static_cast<uint32_t>(CVX_STATE_RUNNING));
    EXPECT_TRUE(Enabled(fifo));
    EXPECT_TRUE(kmxt::LogContains("enter into pcm_out_start..."));
    EXPECT_TRUE(kmxt::LogContains("size 0 xfer 1 err 0 wait 0"));
    // Latency is the number of frames queued and not yet played: 512 after the start, and 512 -
    // 256 = 256 after one period.
    EXPECT_EQ(cvx_audiohal_getlatency(rt), 512u);
    model_->Tick();
    EXPECT_EQ(rt->hw_ptr, 256u);
    EXPECT_EQ(cvx_audiohal_getlatency(rt), 256u);
}

TEST_F(AudioRuntimeTest, BlockingWriteWithoutRoomTimesOutOnHarnessTime) {
    cvx_runtime *rt = OpenStream(0, 0);
    ASSERT_NE(rt, nullptr);
    kmxt::VirtualTimeHere(true);
    // Filling the ring also starts the FIFO, but no period is ticked, so no room can appear and
    // the next write has to wait until its time is up.
    ASSERT_EQ(Write(rt, Pattern(kN)), static_cast<long>(kN));
    uint64_t t0 = kmxt::VirtualTimeUs();
    EXPECT_EQ(Write(rt, Pattern(1)), -EIO);
    // Without a setting of its own the wait lasts 10 s. The error -EIO is the -5 seen in the log.
    EXPECT_EQ(kmxt::VirtualTimeUs() - t0, 10000000u);
    EXPECT_TRUE(kmxt::LogContains("wait error -5"));
    // A wait time of its own replaces the default.
    cvx_runtime_set_wait_time(rt, 300);
    // The wait time is given in milliseconds, so 300 shows up as 300000 us.
    t0 = kmxt::VirtualTimeUs();
    EXPECT_EQ(Write(rt, Pattern(1)), -EIO);
    EXPECT_EQ(kmxt::VirtualTimeUs() - t0, 300000u);
    // Non-blocking: at once.
    t0 = kmxt::VirtualTimeUs();
    EXPECT_EQ(Write(rt, Pattern(1), AUDIO_PCM_NONBLOCK), -EAGAIN);
    EXPECT_EQ(kmxt::VirtualTimeUs(), t0);
}

TEST_F(AudioRuntimeTest, BlockingWriteGoesOnAsPeriodsPlay) {
    cvx_runtime *rt = OpenStream(0, 0);
    ASSERT_NE(rt, nullptr);
    kmxt::VirtualTimeHere(true);
    // 4096 frames are 16 periods or four times the ring, so the single write below has to wait for
    // room several times, and virtual time passing in those waits is what drives the ticks.
    model_->TickEvery(kPeriodUs);
    // Whole periods: the FIFO plays in periods, a partial last one underruns.
    auto data = Pattern(4096);
    EXPECT_EQ(Write(rt, data), 4096);
    EXPECT_EQ(cvx_audiohal_drain(rt), 0);
    const auto &played = model_->Played(rt->frddr_index);
    // The FIFO may have played on after the data, so the length is only a lower bound and just the
    // written part is compared.
    ASSERT_GE(played.size(), data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), played.begin()));
    EXPECT_EQ(cvx_runtime_queued(rt), 0u);
    EXPECT_EQ(rt->state, static_cast<uint32_t>(CVX_STATE_RUNNING));
}

TEST_F(AudioRuntimeTest, UnderrunStopsAndResetsTheRing) {
    cvx_runtime *rt = OpenStream(0, 0);
    ASSERT_NE(rt, nullptr);
    ASSERT_EQ(Write(rt, Pattern(512)), 512);
    // After two periods hw and appl are both 512. The room is then exactly 1024, an empty ring,
    // which is not an underrun. The third period makes it 768 + 1024 - 512 = 1280, more than the
    // ring holds.
    model_->Tick();
    model_->Tick();
    EXPECT_EQ(rt->state, static_cast<uint32_t>(CVX_STATE_RUNNING));
    kmxt::ClearLog();
    model_->Tick();  // hw 768 past appl 512
    EXPECT_EQ(rt->state, static_cast<uint32_t>(CVX_STATE_XRUN));
    // The log prints in hex: 0x200 is frame 512 and 0x300 is frame 768. These are the positions
    // before the reset to 0.
    EXPECT_TRUE(kmxt::LogContains("xrun:appl_ptr===200"));
    EXPECT_TRUE(kmxt::LogContains("xrun:hw_ptr===300"));
    EXPECT_EQ(rt->hw_ptr, 0u);
    EXPECT_EQ(rt->appl_ptr, 0u);
    EXPECT_FALSE(Enabled(ddr_info[AUD_PLAYBACK][rt->frddr_index].base));
    // The state stays at overrun until a prepare, so even a write that would fit is refused.
    EXPECT_EQ(Write(rt, Pattern(1)), -EPIPE);
    // The PCM layer's recovery: prepare and go on.
    EXPECT_EQ(cvx_audiohal_prepare(rt), 0);
    EXPECT_EQ(Write(rt, Pattern(600)), 600);
    EXPECT_EQ(rt->state, static_cast<uint32_t>(CVX_STATE_RUNNING));
}

TEST_F(AudioRuntimeTest, FaultedUserBufferEndsTheWrite) {
    cvx_runtime *rt = OpenStream(0, 0);
    ASSERT_NE(rt, nullptr);
    kmxt::FailCopyAt(1);
    EXPECT_EQ(Write(rt, Pattern(100)), -EFAULT);
    EXPECT_EQ(rt->appl_ptr, 0u) << "a failed copy counted as audio";
    ASSERT_EQ(Write(rt, Pattern(1000)), 1000);
    // The room is 256 + 1024 - 1000 = 280. The next write of 100 frames is split into 24 up to the
    // end of the ring and 76 from its start.
    model_->Tick();       // room 280 frames, 24 of them before the ring's end
    kmxt::FailCopyAt(2);  // the copy after the ring's end
    // Frames copied before the fault still count, so the result is 24 and not -EFAULT. The error
    // is returned only when nothing was copied, as in the first write above.
    EXPECT_EQ(Write(rt, Pattern(100)), 24);
    EXPECT_EQ(rt->appl_ptr, kN);
}

TEST_F(AudioRuntimeTest, DrainOfAStreamThatCannotMoveEnds) {
    cvx_runtime *rt = OpenStream(0, 0);
    ASSERT_NE(rt, nullptr);
    kmxt::VirtualTimeHere(true);
    ASSERT_EQ(Write(rt, Pattern(100)), 100);  // below the start threshold
    kmxt::ClearLog();
    EXPECT_EQ(cvx_audiohal_drain(rt), 0);  // no period ever plays
    EXPECT_EQ(rt->state, static_cast<uint32_t>(CVX_STATE_RUNNING)) << "drain started it";
    EXPECT_TRUE(kmxt::LogContains("drain: 100 frames did not move"));
    // The limit leaves room for one wait of the default 10 s but not for two.
    EXPECT_LT(kmxt::VirtualTimeUs(), 12000000u);
}

TEST_F(AudioRuntimeTest, AddressOutsideTheRingLeavesThePointers) {
    cvx_runtime *rt = OpenStream(0, 0);
    ASSERT_NE(rt, nullptr);
    // 300 frames stay below the start threshold, so the FIFO is off and its address changes only
    // when the test sets it.
    ASSERT_EQ(Write(rt, Pattern(300)), 300);
    uint32_t status2 = ddr_info[AUD_PLAYBACK][rt->frddr_index].base + DDR_STATUS2;
    // The addresses are zero, 8 bytes below the ring, the first byte after it and the top of the
    // 32-bit range. None of them may be turned into a frame position.
    for (uint32_t addr : {0u, rt->dma_phys - 8, rt->dma_phys + kN * kFrameBytes, 0xFFFFFFF8u}) {
        model_->SetReg(status2, addr);
        EXPECT_EQ(cvx_audiohal_getlatency(rt), 300u) << std::hex << addr;
        EXPECT_EQ(rt->hw_ptr, 0u);
        EXPECT_EQ(rt->state, static_cast<uint32_t>(CVX_STATE_PREPARED));
    }
    // An address inside the ring is taken: 400 bytes are 100 frames, which leaves 300 - 100 = 200.
    // Asking for the latency also refreshes the pointer from the register.
    model_->SetReg(status2, rt->dma_phys + 100 * kFrameBytes);
    EXPECT_EQ(cvx_audiohal_getlatency(rt), 200u);
}

TEST_F(AudioRuntimeTest, PrepareAfterStopRestartsThePointers) {
    cvx_runtime *rt = OpenStream(0, 0);
    ASSERT_NE(rt, nullptr);
    ASSERT_EQ(Write(rt, Pattern(700)), 700);
    model_->Tick();
    // At the stop 700 - 256 = 444 frames are still queued. The prepare must discard them rather
    // than play them on restart.
    EXPECT_EQ(cvx_audiohal_stop(rt), 0);
    EXPECT_EQ(rt->state, static_cast<uint32_t>(CVX_STATE_STOPPED));
    EXPECT_EQ(cvx_audiohal_prepare(rt), 0);
    EXPECT_EQ(rt->appl_ptr, 0u);
    EXPECT_EQ(rt->hw_ptr, 0u);
    EXPECT_EQ(cvx_runtime_queued(rt), 0u);
}

// ---------------- capture ----------------

TEST_F(AudioRuntimeTest, CaptureWaitLastsAtLeastTwoPeriods) {
    StreamConfig cfg;
    cfg.period_size = 1024;
    cvx_runtime *rt = OpenStream(0, AUDIO_PCM_CAPTURE, cfg);
    ASSERT_NE(rt, nullptr);
    // One period is 1024 / 8000 s = 128 ms. The 100 ms asked for is shorter than two periods, so
    // the wait grows to 256 ms.
    cvx_runtime_set_wait_time(rt, 100);
    kmxt::VirtualTimeHere(true);
    std::vector<uint8_t> buf(kFrameBytes);
    kmxt::ClearLog();
    uint64_t t0 = kmxt::VirtualTimeUs();
    EXPECT_EQ(Read(rt, buf), -EIO);
    EXPECT_EQ(kmxt::VirtualTimeUs() - t0, 256000u);
    EXPECT_TRUE(kmxt::LogContains("device 16: time out, capture write error (DMA or IRQ trouble?)"));
    EXPECT_EQ(rt->state, static_cast<uint32_t>(CVX_STATE_RUNNING)) << "the read starts capture";
}

TEST_F(AudioRuntimeTest, CapturedSamplesReachTheReaderInOrder) {
    cvx_runtime *rt = OpenStream(1, AUDIO_PCM_CAPTURE);
    ASSERT_NE(rt, nullptr);
    // n * 7 alone would repeat every 256 bytes. The n / 256 term changes each block, so a period
    // that is lost or read twice is noticed.
    model_->SetSource([](uint64_t n) { return static_cast<uint8_t>(n * 7 + n / 256); });
    kmxt::VirtualTimeHere(true);
    model_->TickEvery(kPeriodUs);
    std::vector<uint8_t> got(3000 * kFrameBytes);
    ASSERT_EQ(Read(rt, got), 3000);  // nearly three ring passes, in one call
    for (size_t n = 0; n < got.size(); n++)
        ASSERT_EQ(got[n], static_cast<uint8_t>(n * 7 + n / 256)) << "byte " << n;
    EXPECT_GE(rt->hw_ptr, 3000u);
    // The base moves in whole rings only. The position is this base plus the offset of the DMA
    // address in the ring.
    EXPECT_EQ(rt->hw_ptr_base % kN, 0u);
    EXPECT_EQ(rt->state, static_cast<uint32_t>(CVX_STATE_RUNNING));
}

TEST_F(AudioRuntimeTest, DmaWrapGrowsTheBaseUntilTheBoundary) {
    cvx_runtime *rt = OpenStream(0, AUDIO_PCM_CAPTURE);
    ASSERT_NE(rt, nullptr);
    ASSERT_EQ(cvx_audiohal_start(rt), 0);
    std::vector<uint8_t> period(256 * kFrameBytes);
    // Each period is read right away, so the reader keeps up and only the wrap is under test.
    for (uint32_t i = 1; i <= 3; i++) {
        model_->Tick();
        EXPECT_EQ(rt->hw_ptr, 256 * i);
        EXPECT_EQ(rt->hw_ptr_base, 0u);
        ASSERT_EQ(Read(rt, period, AUDIO_PCM_NONBLOCK), 256);
    }
    // The offset falls from 768 back to 0. That drop is what tells the pointer update that a ring
    // has been completed, so the base grows by 1024.
    model_->Tick();  // the DMA address is back at the ring's start
    EXPECT_EQ(rt->hw_ptr_base, kN);
    EXPECT_EQ(rt->hw_ptr, kN);
    ASSERT_EQ(Read(rt, period, AUDIO_PCM_NONBLOCK), 256);

    // The last ring before the boundary.
    rt->hw_ptr_base = kB - kN;
    // All three pointers move together by a multiple of the ring. The offset stays 0, matching the
    // DMA address, and nothing appears to be unread.
    rt->hw_ptr = kB - kN;
    rt->appl_ptr = kB - kN;
    for (uint32_t i = 1; i <= 3; i++) {
        model_->Tick();
        EXPECT_EQ(rt->hw_ptr, kB - kN + 256 * i);
        ASSERT_EQ(Read(rt, period, AUDIO_PCM_NONBLOCK), 256);
    }
    model_->Tick();
    EXPECT_EQ(rt->hw_ptr_base, 0u);
    EXPECT_EQ(rt->hw_ptr, 0u);
    // hw is already 0 while appl is still kB - 256. Adding the boundary to the negative difference
    // gives the 256 frames that are waiting. The read below then takes appl over the boundary to 0
    // as well.
    EXPECT_EQ(cvx_runtime_avail(rt), 256u);
    ASSERT_EQ(Read(rt, period, AUDIO_PCM_NONBLOCK), 256);
    EXPECT_EQ(rt->appl_ptr, 0u);
    EXPECT_EQ(rt->state, static_cast<uint32_t>(CVX_STATE_RUNNING));
}

TEST_F(AudioRuntimeTest, ReaderBehindByMoreThanTheRingOverruns) {
    cvx_runtime *rt = OpenStream(0, AUDIO_PCM_CAPTURE);
    ASSERT_NE(rt, nullptr);
    ASSERT_EQ(cvx_audiohal_start(rt), 0);
    // Four periods fill the ring with 1024 unread frames, which is still allowed. The fifth makes
    // it 1280, logged as 0x500, and the unread start has been overwritten.
    for (int i = 0; i < 4; i++)
        model_->Tick();
    EXPECT_EQ(rt->state, static_cast<uint32_t>(CVX_STATE_RUNNING)) << "a full ring is not yet behind";
    kmxt::ClearLog();
    model_->Tick();
    EXPECT_TRUE(kmxt::LogContains("xrun:appl_ptr===0"));
    EXPECT_TRUE(kmxt::LogContains("xrun:hw_ptr===500"));
    EXPECT_EQ(rt->state, static_cast<uint32_t>(CVX_STATE_XRUN));
    EXPECT_EQ(rt->hw_ptr, 0u);
    EXPECT_EQ(rt->appl_ptr, 0u);
    EXPECT_EQ(rt->hw_ptr_base, 0u);
    EXPECT_FALSE(Enabled(ddr_info[AUD_CAPTURE][rt->toddr_index].base));
    std::vector<uint8_t> buf(kFrameBytes);
    EXPECT_EQ(Read(rt, buf), -EPIPE);
}

TEST_F(AudioRuntimeTest, FaultedReadBufferIsNotReportedAsAudio) {
    cvx_runtime *rt = OpenStream(0, AUDIO_PCM_CAPTURE);
    ASSERT_NE(rt, nullptr);
    ASSERT_EQ(cvx_audiohal_start(rt), 0);
    model_->Tick();
    std::vector<uint8_t> buf(100 * kFrameBytes);
    kmxt::FailCopyAt(1);
    EXPECT_EQ(Read(rt, buf, AUDIO_PCM_NONBLOCK), -EFAULT);
    // The read pointer must not move when the copy fails, so that the same frames can be read
    // again. The fault is spent by then and the next read succeeds.
    EXPECT_EQ(cvx_runtime_avail(rt), 256u) << "the frames were dropped";
    EXPECT_EQ(Read(rt, buf, AUDIO_PCM_NONBLOCK), 100);
}

TEST_F(AudioRuntimeTest, WaiterIsWokenByThePeriodInterrupt) {
    cvx_runtime *rt = OpenStream(0, AUDIO_PCM_CAPTURE);
    ASSERT_NE(rt, nullptr);
    // 1 marks a read that has not returned yet; the result expected in the end is 256 or an error.
    std::atomic<long> got{1};
    std::vector<uint8_t> buf(256 * kFrameBytes);
    std::thread reader([&] { got = Read(rt, buf); });
    // Tick until the reader has its period; each tick is one interrupt.
    for (int i = 0; i < 20000 && got == 1; i++) {
        // Ticking only while the reader waits makes sure the period interrupt is what wakes it,
        // and not data that was there before it looked.
        if (READ_ONCE(rt->state) == CVX_STATE_RUNNING && READ_ONCE(rt->waiting))
            model_->Tick();
        osal_msleep(1);
    }
    reader.join();
    EXPECT_EQ(got, 256);
}

// The caller's pointer updates and the interrupt thread's run at once: the
// writer blocks for room in its own thread while this one raises period
// interrupts, only ever when the ring is full, so no tick can underrun.
TEST_F(AudioRuntimeTest, WriterAndInterruptThreadShareThePointers) {
    cvx_runtime *rt = OpenStream(0, 0);
    ASSERT_NE(rt, nullptr);
    auto data = Pattern(8192, 5);
    // -1000 marks a write that is still running; it must be a value the call does not return
    // itself.
    std::atomic<long> wrote{-1000};
    std::thread writer([&] { wrote = Write(rt, data); });
    for (int i = 0; i < 60000 && wrote == -1000; i++) {
        if (READ_ONCE(rt->waiting) && cvx_runtime_queued(rt) == kN)
            model_->Tick();
        else
            osal_msleep(1);
    }
    writer.join();
    ASSERT_EQ(wrote, 8192);
    // 8192 frames are exactly 32 periods, so playing whole periods ends with an empty queue.
    // Stopping below 256 avoids a tick that would run past the data and set the overrun state.
    while (cvx_runtime_queued(rt) >= 256)
        model_->Tick();
    const auto &played = model_->Played(rt->frddr_index);
    ASSERT_EQ(played.size(), data.size());
    EXPECT_TRUE(played == data);
    EXPECT_EQ(rt->state, static_cast<uint32_t>(CVX_STATE_RUNNING));
}

TEST_F(AudioRuntimeTest, ReaderAndInterruptThreadShareThePointers) {
    cvx_runtime *rt = OpenStream(0, AUDIO_PCM_CAPTURE);
    ASSERT_NE(rt, nullptr);
    // The n >> 9 term varies the pattern from one 512-byte block to the next, so a misplaced
    // period is visible over the eight ring lengths read here.
    model_->SetSource([](uint64_t n) { return static_cast<uint8_t>(n ^ (n >> 9)); });
    std::vector<uint8_t> got(8192 * kFrameBytes);
    std::atomic<long> read{-1000};
    std::thread reader([&] { read = Read(rt, got); });
    for (int i = 0; i < 60000 && read == -1000; i++) {
        // The read itself starts capture, so the state is checked first. Ticking only when nothing
        // is left unread keeps the FIFO from overrunning the reader, however slowly that thread
        // runs.
        if (READ_ONCE(rt->state) == CVX_STATE_RUNNING && READ_ONCE(rt->waiting) && cvx_runtime_avail(rt) == 0)
            model_->Tick();
        else
            osal_msleep(1);
    }
    reader.join();
    ASSERT_EQ(read, 8192);
    for (size_t n = 0; n < got.size(); n++)
        ASSERT_EQ(got[n], static_cast<uint8_t>(n ^ (n >> 9))) << "byte " << n;
}

TEST_F(AudioRuntimeTest, LockTakesAndGivesTheRuntimeSemaphore) {
    cvx_runtime *rt = OpenStream(0, 0);
    ASSERT_NE(rt, nullptr);
    kmxt::ClearLog();
    EXPECT_EQ(audio_lock(rt), 0);
    EXPECT_TRUE(kmxt::LogContains("lock on runtime "));
    // With a timeout of 0 the take returns at once, and 0 means that the lock is held.
    EXPECT_EQ(xsemaphore_take(rt->lock_sem, 0), 0) << "taken twice";
    EXPECT_EQ(audio_unlock(rt), 0);
    EXPECT_TRUE(kmxt::LogContains("unlock on runtime="));
    EXPECT_EQ(xsemaphore_take(rt->lock_sem, 0), 1);
    // This gives back the count taken by the check above, leaving the lock free for later users of
    // the runtime.
    xsemaphore_give(rt->lock_sem);
}

}  // namespace
