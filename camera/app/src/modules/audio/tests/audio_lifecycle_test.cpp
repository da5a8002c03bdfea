// Start and stop of the module: no thread left behind, the media library
// left as found, and a failing part does not take the rest down.
#include "audio_fixture.h"

using namespace audiotest;

namespace {

TEST_F(AudioTest, RepeatedStartAndStopLeaveNoThread) {
    ipctest::MakeDirs(root("/sound"));
    WritePcm(root("/sound/p.pcm"), Tone(700, 16000, 2048));
    // A first thread makes the runtime start its own helpers (sanitizers do).
    std::thread([] {}).join();
    const int before = ThreadCount();
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(Start(), 0);
        EXPECT_GT(ThreadCount(), before);
        IPC_AO_PLAY_S p{};
        p.u32Mode = IPC_AO_PLAY_MODE_FILE;
        p.u32Format = IPC_AO_FORMAT_PCM;
        p.u32SampleRate = 1;
        snprintf(p.szFilePath, sizeof p.szFilePath, "/sound/p.pcm");
        {
            ipctest::StdoutCapture quiet;
            EXPECT_EQ(IPC_AO_Play(&p), 0);
        }
        ASSERT_EQ(ReadAudio(2).size(), 2u);
        Stop();
        EXPECT_EQ(ThreadCount(), before) << "cycle " << i;
    }
    EXPECT_EQ(VXI_SIM_CallCount("VXI_AUDIO_RegisterResampler"), 3u);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_AUDIO_UnRegisterResampler"), 3u);
}

TEST_F(AudioTest, AacEncoderIsRegisteredPerStart) {
    Preset(Record(2, 1));
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(Start(), 0);
        ASSERT_EQ(ReadAudio(1).size(), 1u);
        Stop();
    }
    EXPECT_EQ(VXI_SIM_CallCount("VXI_AENC_RegisterEncoder"), 2u);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_AENC_UnRegisterEncoder"), 2u);
}

TEST_F(AudioTest, FailuresAreReportedAndLeaveNothingRunning) {
    struct Case {
        const char *call;
        int result;
    } cases[] = {
        {"VXI_AUDIO_RegisterResampler", -1},
        {"VXI_AI_EnableChn", -1},
        {"VXI_AENC_CreateChn", -1},
        {"VXI_SYS_Bind", -1},
        {"VXI_AI_EnableVqe", 0},
    };
    const int before = ThreadCount();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        VXI_SIM_SetFault(c.call, VXI_ERR_CODE(VXI_ID_AI, VXI_EN_NOMEM), 0, 1);
        EXPECT_EQ(Start(), c.result);
        Stop();
        VXI_SIM_ClearFaults();
        EXPECT_EQ(ThreadCount(), before);
    }
    // Whatever failed, the next start is whole.
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(ReadAudio(1).size(), 1u);
}

TEST_F(AudioTest, DisabledAudioStillPlays) {
    Preset(Record(0, 1, 0));
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_AI_Enable"), 0u);
    std::vector<int16_t> s = Tone(700, 16000, 256);
    IPC_AO_PLAY_S p{};
    p.u32Format = IPC_AO_FORMAT_PCM;
    p.u32SampleRate = 1;
    p.s32PcmLen = 512;
    p.pPcmData = reinterpret_cast<unsigned char *>(s.data());
    ipctest::StdoutCapture quiet;
    EXPECT_EQ(IPC_AO_Play(&p), 0);
    EXPECT_EQ(ReadPcm(OutFile()), s);
}

}  // namespace
