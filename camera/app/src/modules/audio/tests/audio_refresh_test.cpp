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

namespace {

// A format change whose re-creation fails once.
struct FailCase {
    const char *name;
    unsigned encodec, rate;
    const char *fault;
};

class AudioRefreshFails : public AudioRefresh, public ::testing::WithParamInterface<FailCase> {};

TEST_P(AudioRefreshFails, TheSetFailsTheRecordStaysAndTheToneStillComes) {
    const FailCase &c = GetParam();
    const IPC_CFG_AUDIO_S was = Stored();
    ASSERT_LT(was.u32Encodec, 2u) << "starts on G.711";
    VXI_SIM_SetFault(c.fault, 0x12345678, 0, 1);
    const uint32_t calls = VXI_SIM_CallCount(c.fault);
    EXPECT_EQ(Set(Record(c.encodec, c.rate)), -1);
    EXPECT_GT(VXI_SIM_CallCount(c.fault), calls) << "the fault was reached";
    IPC_CFG_AUDIO_S now = Stored();
    EXPECT_EQ(memcmp(&now, &was, sizeof now), 0) << "old record kept";

    // A second of audio made after the set, in the running record's format.
    std::vector<Frame> frames = ReadAudio(20, 20000, true);
    ASSERT_EQ(frames.size(), 20u);
    const uint32_t hz = IPC_AUDIO_GetSamplerate(was.u32SampleRate);
    std::string dump;
    for (const Frame &f : frames) {
        EXPECT_EQ(f.head.u8AudioCodec, was.u32Encodec == 0 ? MBUFFER_AUDIO_CODEC_G711A : MBUFFER_AUDIO_CODEC_G711U);
        EXPECT_EQ(f.head.u32SampleRate, hz);
        dump += f.data;
    }
    const std::string file = root("/dump.bin"), pcm = root("/dump.pcm");
    ASSERT_TRUE(ipctest::WriteFile(file, dump));
    Shell(std::string("ffmpeg -v error -y -f ") + (was.u32Encodec == 0 ? "alaw" : "mulaw") + " -ar " +
          std::to_string(hz) + " -ac 1 -i '" + file + "' -f s16le -acodec pcm_s16le '" + pcm + "' 2>&1");
    std::vector<int16_t> s = ReadPcm(pcm);
    ASSERT_GT(s.size(), hz / 2) << "decoded samples";
    EXPECT_GT(PowerShare(s, 1000, hz), 0.9);

    // Set again, the record is applied rather than answered as unchanged.
    ASSERT_EQ(Set(Record(c.encodec, c.rate)), 0);
    EXPECT_EQ(Stored().u32Encodec, c.encodec);
    EXPECT_EQ(Newest().u32SampleRate, IPC_AUDIO_GetSamplerate(c.rate));
}

const FailCase kFailCases[] = {
    {"AacEncoder", 2, 1, "VXI_AENC_CreateChn"},
    {"AacInput", 2, 1, "VXI_AI_EnableChn"},
    {"MulawEncoder", 1, 0, "VXI_AENC_CreateChn"},
};

INSTANTIATE_TEST_SUITE_P(ByStage, AudioRefreshFails, ::testing::ValuesIn(kFailCases),
                         [](const auto &i) { return std::string(i.param.name); });

}  // namespace
