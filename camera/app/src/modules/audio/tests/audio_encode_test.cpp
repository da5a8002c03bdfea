// The encoded microphone in the media frame buffers, checked by FFmpeg: the
// configured codec, rate and channel count, decoding to the simulated tone.
#include "audio_fixture.h"

using namespace audiotest;

namespace {

// Runs the module with each row of kCases as its audio config, reads about two seconds of encoded
// frames from the media buffer and checks every frame head. The payloads are then joined into a
// file, which ffprobe must recognise and ffmpeg decode back to the tone. The tests after it use
// the default config to check that several buffers get the same frames, and that live reads and
// dumps hold the captured tone.
struct EncodeCase {
    const char *name;
    unsigned encodec, rateIndex;
    uint32_t rate;
    uint8_t codec;
    const char *demuxer; /* raw G.711 needs the demuxer named */
    const char *ffCodec;
    uint32_t samplesPerFrame;
    unsigned channels;
};

// encodec and rateIndex are the config's own codes, and the fields after them are what must come
// out. samplesPerFrame is per channel; at 8 kHz it is 512, which lasts 64 ms just like 1024 at 16
// kHz.
const EncodeCase kCases[] = {
    {"alaw_8k", 0, 0, 8000, MBUFFER_AUDIO_CODEC_G711A, "alaw", "pcm_alaw", 512, 1},
    {"ulaw_16k", 1, 1, 16000, MBUFFER_AUDIO_CODEC_G711U, "mulaw", "pcm_mulaw", 1024, 1},
    {"alaw_8k_stereo", 0, 0, 8000, MBUFFER_AUDIO_CODEC_G711A, "alaw", "pcm_alaw", 512, 2},
    {"aac_16k", 2, 1, 16000, MBUFFER_AUDIO_CODEC_AAC, "aac", "aac", 1024, 1},
    {"aac_48k", 2, 3, 48000, MBUFFER_AUDIO_CODEC_AAC, "aac", "aac", 1024, 1},
    {"aac_32k_stereo", 2, 2, 32000, MBUFFER_AUDIO_CODEC_AAC, "aac", "aac", 1024, 2},
};

class AudioEncode : public AudioTest, public ::testing::WithParamInterface<EncodeCase> {};

TEST_P(AudioEncode, BufferHoldsTheConfiguredCodecOfTheTone) {
    const EncodeCase &c = GetParam();
    IPC_CFG_AUDIO_S rec = Record(c.encodec, c.rateIndex);
    rec.u32Channel = c.channels;
    Preset(rec);
    ASSERT_EQ(Start(), 0);
    // About two seconds of sound.
    const int want = static_cast<int>(2 * c.rate / c.samplesPerFrame);
    // want is rounded down to whole frames: 31 for 8 kHz A-law and 93 for 48 kHz AAC.
    std::vector<Frame> frames = ReadAudio(want);
    ASSERT_EQ(static_cast<int>(frames.size()), want);

    std::string dump;
    for (size_t i = 0; i < frames.size(); i++) {
        const MBUFFER_FRAME_HEAD_S &h = frames[i].head;
        EXPECT_EQ(h.u32Magic, IPC_MBUFFER_MAGIC);
        EXPECT_EQ(h.u32SampleRate, c.rate);
        EXPECT_EQ(h.u8BitWidth, 16);
        EXPECT_EQ(h.u8AudioCodec, c.codec);
        EXPECT_EQ(h.u8Channels, c.channels);
        EXPECT_EQ(h.u8Reserved, 0);
        EXPECT_EQ(h.u32Reserved, 0u);
        EXPECT_EQ(h.u32PayloadLen, frames[i].data.size());
        // G.711 takes one byte a sample, so 512 samples in stereo give 1024 bytes. The size of an
        // AAC frame varies and is not checked.
        if (c.codec != MBUFFER_AUDIO_CODEC_AAC) {
            EXPECT_EQ(frames[i].data.size(), c.samplesPerFrame * c.channels);
        }
        if (i > 0) {  // media clock, one frame's duration apart
            // Signed, so a clock running backwards shows as a negative step. Times are in
            // microseconds: 512 samples at 8000 are 64000 apart, while 1024 at 48000 are 21333.3,
            // which is why the margin is needed.
            int64_t step = static_cast<int64_t>(h.u64Pts - frames[i - 1].head.u64Pts);
            EXPECT_NEAR(step, 1e6 * c.samplesPerFrame / c.rate, 2) << "frame " << i;
        }
        // Only payloads are joined, without the frame heads, so the file is a plain stream of the
        // codec.
        dump += frames[i].data;
    }
    std::string file = root("/dump.bin");
    ASSERT_TRUE(ipctest::WriteFile(file, dump));
    // Raw G.711 has no header, so FFmpeg must be told its rate and channels. AAC carries both in
    // its ADTS headers, and naming them here would hide a wrong header.
    std::string fmt = std::string("-f ") + c.demuxer +
                      (c.codec == MBUFFER_AUDIO_CODEC_AAC ? ""
                                                       : " -ar " + std::to_string(c.rate) + " -ac " +
                                                             std::to_string(c.channels));
    std::string probe =
        Shell("ffprobe -v error " + fmt +
              " -show_entries stream=codec_name,sample_rate,channels -of default=nw=1 '" + file + "' 2>&1");
    EXPECT_NE(probe.find(std::string("codec_name=") + c.ffCodec), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=" + std::to_string(c.rate)), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=" + std::to_string(c.channels)), std::string::npos) << probe;

    std::string pcm = root("/dump.pcm");
    // One channel is enough: the microphone is mono.
    Shell("ffmpeg -v error -y " + fmt + " -i '" + file + "' -ac 1 -f s16le -acodec pcm_s16le '" + pcm +
          "' 2>&1");
    std::vector<int16_t> s = ReadPcm(pcm);
    // Asks for over one second out of about two, which leaves room for what the decoder drops at
    // the start.
    ASSERT_GT(s.size(), c.rate) << "decoded samples";
    EXPECT_GT(PowerShare(s, kToneHz, c.rate), 0.9);
    // The counter-check: a frequency without a tone must hold next to no power.
    EXPECT_LT(PowerShare(s, 1500, c.rate), 0.01);
}

// Names the runs after the rows, such as alaw_8k. Such a name may hold only letters, digits and
// underscores, and must be unique.
INSTANTIATE_TEST_SUITE_P(Codecs, AudioEncode, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AudioTest, EveryBufferGetsEveryFrame) {
    // Buffers 0 and 2: the audio must not stop at the count of buffers.
    ASSERT_EQ(IPC_MBUFFER_Init(2, 1 << 20), 0);
    ASSERT_EQ(Start(), 0);
    MBUFFER_READER_S *a = IPC_MBUFFER_OpenRead(0), *b = IPC_MBUFFER_OpenRead(2);
    // Both readers go forward in step, so equal times show that neither buffer missed a frame, and
    // the compare shows that the bytes agree.
    for (int i = 0; i < 5; i++) {
        char *p = nullptr, *q = nullptr;
        int la = 0, lb = 0;
        MBUFFER_FRAME_HEAD_S ha{}, hb{};
        ASSERT_GT(IPC_MBUFFER_ReadFrame(a, &p, &la, &ha), 0);
        ASSERT_GT(IPC_MBUFFER_ReadFrame(b, &q, &lb, &hb), 0);
        EXPECT_EQ(ha.u64Pts, hb.u64Pts);
        ASSERT_EQ(la, lb);
        EXPECT_EQ(memcmp(p, q, static_cast<size_t>(la)), 0);
    }
    IPC_MBUFFER_CloseRead(a);
    IPC_MBUFFER_CloseRead(b);
    // The audio stops before buffer 2 is torn down, so that no frame is being written to it.
    Stop();
    IPC_MBUFFER_UnInit(2);
}

TEST_F(AudioTest, LiveFramesAndDumpsAreTheCapturedTone) {
    ASSERT_EQ(Start(), 0);
    std::vector<unsigned char> buf(4096);
    int n = IPC_AI_GetFrame(buf.data(), static_cast<int>(buf.size()));
    // 1024 samples of 2 bytes.
    EXPECT_EQ(n, 2048);
    // A buffer too small gets 0 and not part of a frame; after the stop below the result is -1
    // instead.
    EXPECT_EQ(IPC_AI_GetFrame(buf.data(), 100), 0) << "a frame that does not fit";
    ipctest::MakeDirs(root("/tmp"));
    // The paths are given as the device sees them and are found again below the test's root.
    ASSERT_EQ(IPC_AI_DumpFrame(20, "/tmp/mic.pcm", "/tmp/ref.pcm"), 0);
    std::vector<int16_t> s = ReadPcm(root("/tmp/mic.pcm"));
    // Counted in samples here, 20 frames of 1024, but in bytes for the reference file below, 20 of
    // 2048, so both dumps are equally long.
    EXPECT_EQ(s.size(), 20u * 1024);
    EXPECT_GT(PowerShare(s, kToneHz, 16000), 0.95);
    EXPECT_EQ(ipctest::ReadFile(root("/tmp/ref.pcm")).size(), 20u * 2048);
    Stop();
    EXPECT_EQ(IPC_AI_GetFrame(buf.data(), 4096), -1);
    EXPECT_EQ(IPC_AI_DumpFrame(1, "/tmp/mic.pcm", nullptr), -1);
}

}  // namespace
