// Refresh of the audio record through the store: what is re-created for
// each change, and the unchanged record.
#include "audio_fixture.h"

using namespace audiotest;

namespace {

class AudioRefresh : public AudioTest {
protected:
    void SetUp() override {
        AudioTest::SetUp();
        ASSERT_EQ(Start(), 0);
    }
    int Set(IPC_CFG_AUDIO_S rec) {
        ipctest::StdoutCapture quiet;
        return IPC_CFG_SetParam(0, IPC_CFG_PARAM_AUDIO, 0, &rec);
    }
    IPC_CFG_AUDIO_S Stored() {
        IPC_CFG_AUDIO_S r{};
        EXPECT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_AUDIO, 0, &r), 0);
        return r;
    }
    MBUFFER_FRAME_HEAD_S Newest() {
        std::vector<Frame> f = ReadAudio(3, 20000, true);
        EXPECT_EQ(f.size(), 3u);
        return f.empty() ? MBUFFER_FRAME_HEAD_S{} : f.back().head;
    }
};

TEST_F(AudioRefresh, CodecOrRateChangeRecreatesTheEncoder) {
    struct Case {
        const char *name;
        unsigned encodec, rate;
        uint8_t codec;
        uint32_t hz;
        bool inputRestart;
    } cases[] = {
        {"to aac", 2, 1, MBUFFER_AUDIO_CODEC_AAC, 16000, true},
        {"aac at 32k", 2, 2, MBUFFER_AUDIO_CODEC_AAC, 32000, false},
        {"to mulaw at 8k", 1, 0, MBUFFER_AUDIO_CODEC_G711U, 8000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t created = VXI_SIM_CallCount("VXI_AENC_CreateChn");
        uint32_t inputs = VXI_SIM_CallCount("VXI_AI_EnableChn");
        ASSERT_EQ(Set(Record(c.encodec, c.rate)), 0);
        EXPECT_EQ(VXI_SIM_CallCount("VXI_AENC_CreateChn"), created + 1);
        EXPECT_EQ(VXI_SIM_CallCount("VXI_AI_EnableChn"), inputs + (c.inputRestart ? 1 : 0));
        EXPECT_EQ(Stored().u32Encodec, c.encodec);
        MBUFFER_FRAME_HEAD_S h = Newest();
        EXPECT_EQ(h.u8AudioCodec, c.codec);
        EXPECT_EQ(h.u32SampleRate, c.hz);
    }
}

TEST_F(AudioRefresh, UnchangedRecordIsAcceptedWithoutStoringOrRecreating) {
    IPC_CFG_AUDIO_S now = Stored();
    {
        ipctest::StdoutCapture quiet;
        EXPECT_EQ(IPC_AUDIO_Refresh(0, &now), -2);
        EXPECT_EQ(IPC_AUDIO_Refresh(0, nullptr), -1);
    }
    EXPECT_EQ(Set(now), 0);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_AENC_DestroyChn"), 0u);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_AI_DisableChn"), 0u);
}

TEST_F(AudioRefresh, VolumeIsStoredForTheNextOutputStart) {
    IPC_CFG_AUDIO_S r = Stored();
    r.u32OutVolume = 7;
    ASSERT_EQ(Set(r), 0);
    EXPECT_EQ(Stored().u32OutVolume, 7u);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_AENC_DestroyChn"), 0u);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_AO_SetVolume"), 0u);
    // The next output start applies it.
    std::vector<int16_t> block(256, 100);
    IPC_AO_PLAY_S p{};
    p.u32Format = IPC_AO_FORMAT_PCM;
    p.u32SampleRate = 1;
    p.s32PcmLen = 512;
    p.pPcmData = reinterpret_cast<unsigned char *>(block.data());
    {
        ipctest::StdoutCapture quiet;
        ASSERT_EQ(IPC_AO_Play(&p), 0);
    }
    std::string log = CallLog();
    EXPECT_NE(log.find("VXI_AO_SetVolume 0 7 -> 0"), std::string::npos) << log;
}

TEST_F(AudioRefresh, WorkModeStopsAndStartsCapture) {
    ASSERT_EQ(ReadAudio(1).size(), 1u);
    IPC_CFG_AUDIO_S off = Record(0, 1, 0);
    ASSERT_EQ(Set(off), 0);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_AENC_DestroyChn"), 1u);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_AI_Disable"), 1u);
    EXPECT_EQ(ReadAudio(2, 1500, true).size(), 1u) << "only the newest frame held";
    ASSERT_EQ(Set(Record(1, 1)), 0);
    EXPECT_EQ(Newest().u8AudioCodec, MBUFFER_AUDIO_CODEC_G711U);
}

TEST_F(AudioRefresh, VoiceEnhancementFollowsTheRecord) {
    EXPECT_EQ(VXI_SIM_CallCount("VXI_AI_EnableVqe"), 1u);
    IPC_CFG_AUDIO_S r = Stored();
    r.u32VqeEnable = 0;
    ASSERT_EQ(Set(r), 0);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_AI_DisableVqe"), 1u);
    r.u32VqeEnable = 1;
    ASSERT_EQ(Set(r), 0);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_AI_EnableVqe"), 2u);
}

TEST_F(AudioRefresh, FailedEncoderStartFailsTheSet) {
    VXI_SIM_SetFault("VXI_AENC_CreateChn", VXI_ERR_CODE(VXI_ID_AENC, VXI_EN_NOMEM), 0, 1);
    EXPECT_EQ(Set(Record(1, 1)), -1);
    EXPECT_EQ(Stored().u32Encodec, 0u) << "nothing stored";
    EXPECT_EQ(VXI_SIM_CallCount("VXI_AI_DisableReSmp"), 0u);
    ASSERT_EQ(Set(Record(1, 1)), 0);
    EXPECT_EQ(Newest().u8AudioCodec, MBUFFER_AUDIO_CODEC_G711U);
}

}  // namespace
