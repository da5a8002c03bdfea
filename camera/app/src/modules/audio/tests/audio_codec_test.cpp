// The codec adapters on their own: the speexdsp resampler, and the AAC
// encoder and decoder as the media library calls them.
#include "audio_fixture.h"
#include "ipc_audio_codec.h"

using namespace audiotest;

namespace {

// Calls the codec adapters through their function tables, without the audio module around them.
// Resampler tests check byte counts, pitch and refusals. The AAC tests encode a tone, take the
// ADTS headers apart and decode the frames again, both whole and in pieces. The last test does run
// the module, to see how it treats an encoder that somebody else registered.
const VXI_AUDIO_RESAMPLER_S &Rs = g_stAudioSpxResampler;
const VXI_AENC_ENCODER_S &Enc = g_stAudioAacEncoder;
const VXI_ADEC_DECODER_S &Dec = g_stAudioAacDecoder;

TEST(AudioResampler, StereoFrameIsHalvedPerChannel) {
    void *h = nullptr;
    ASSERT_EQ(Rs.pfnCreate(2, 16000, 8000, &h), 0);
    // The samples are all zero, as only the byte count matters here. 2048 interleaved samples are
    // 1024 a channel.
    std::vector<int16_t> in(2048), out(2048 + 64);
    uint32_t bytes = 0;
    ASSERT_EQ(Rs.pfnProcess(h, in.data(), out.data(), &bytes, 8000, 16000, 2048, 2, VXI_AUDIO_BITWIDTH_16),
              0);
    // 512 samples a channel, 2 bytes a sample.
    EXPECT_EQ(bytes, 2u * 512 * 2);
    EXPECT_EQ(Rs.pfnDestroy(h), 0);
}

TEST(AudioResampler, ToneKeepsItsPitchAcrossFrames) {
    void *h = nullptr;
    ASSERT_EQ(Rs.pfnCreate(1, 16000, 48000, &h), 0);
    std::vector<int16_t> tone = Tone(1000, 16000, 16 * 1024), all;
    // The tone goes through one handle in 16 blocks. The filter history must carry over from block
    // to block; a break at each border would spread power away from 1000 Hz.
    for (size_t at = 0; at < tone.size(); at += 1024) {
        std::vector<int16_t> out(3 * 1024 + 64);
        uint32_t bytes = 0;
        ASSERT_EQ(Rs.pfnProcess(h, tone.data() + at, out.data(), &bytes, 48000, 16000, 1024, 1, 1), 0);
        // bytes / 2 turns the byte count into 16-bit samples.
        all.insert(all.end(), out.begin(), out.begin() + bytes / 2);
    }
    Rs.pfnDestroy(h);
    // 16384 samples at three times the rate should give 49152; the margin allows for a few samples
    // held back or rounded.
    EXPECT_NEAR(static_cast<double>(all.size()), 3.0 * tone.size(), 64);
    EXPECT_GT(PowerShare(all, 1000, 48000), 0.95);
}

TEST(AudioResampler, BadHandleOrRatesAreRefused) {
    ipctest::StdoutCapture quiet;
    void *h = nullptr;
    // A zero input rate makes speex's own init fail, which the adapter turns into -1.
    EXPECT_EQ(Rs.pfnCreate(1, 0, 8000, &h), -1);
    int16_t s[4] = {};
    uint32_t bytes = 0;
    EXPECT_EQ(Rs.pfnProcess(nullptr, s, s, &bytes, 8000, 16000, 4, 1, 1), -1);
}

// The result points at aac, so aac must outlive it; taking a reference keeps temporaries out.
VXI_AENC_CHN_ATTR_S AacAttr(VXI_AENC_AAC_ATTR_S &aac) {
    return {VXI_AUDIO_TYPE_AAC, 1024, VXI_AUDIO_BITWIDTH_16, 30, &aac};
}

// Each row changes one field of the settings that EncodeTone uses with success, so a refusal can
// only come from that field.
TEST(AudioAacEncoder, SettingsOutsideWhatItEncodesAreRefused) {
    struct Case {
        const char *name;
        VXI_AENC_AAC_ATTR_S aac;
        int32_t rc;
    } cases[] = {
        {"HE-AAC", {5, 64000, 16000, 1, 0, 2}, VXI_ERR_AUDIO_ILLEGAL_PARAM},
        {"odd rate", {2, 64000, 12345, 1, 0, 2}, VXI_ERR_AUDIO_ILLEGAL_PARAM},
        {"LATM", {2, 64000, 16000, 1, 0, 10}, VXI_ERR_AUDIO_ILLEGAL_PARAM},
        {"no bit rate", {2, 0, 16000, 1, 0, 2}, VXI_ERR_AUDIO_ILLEGAL_PARAM},
    };
    ipctest::StdoutCapture quiet;
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        void *h = nullptr, *info = nullptr;
        VXI_AENC_CHN_ATTR_S a = AacAttr(c.aac);
        EXPECT_EQ(Enc.pfnOpenEncoder(&h, &info, &a), c.rc);
        // A refused open must leave the handle null, so that a caller has nothing to close.
        EXPECT_EQ(h, nullptr);
    }
    void *h = nullptr, *info = nullptr;
    EXPECT_EQ(Enc.pfnOpenEncoder(&h, &info, nullptr), VXI_ERR_AUDIO_NULL_PTR);
}

// ADTS frames of a second of tone, one per encoder call (none while it primes).
std::vector<std::string> EncodeTone(uint32_t rate, bool stereo) {
    VXI_AENC_AAC_ATTR_S aac = {2, 64000, rate, 1, stereo ? 1u : 0u, 2};
    VXI_AENC_CHN_ATTR_S a = AacAttr(aac);
    void *h = nullptr, *info = nullptr;
    std::vector<std::string> frames;
    EXPECT_EQ(Enc.pfnOpenEncoder(&h, &info, &a), 0);
    // EXPECT_EQ doesn't end the function, and ASSERT_EQ can't be used in one that returns a value,
    // so a failed open leaves here with no frames.
    if (!h)
        return frames;
    const int ch = stereo ? 2 : 1;
    std::vector<int16_t> tone = Tone(1000, rate, rate);
    // Only whole blocks are encoded: at 16000 the second of tone gives 15 blocks, and the last 640
    // samples are left out.
    for (size_t at = 0; at + 1024 <= tone.size(); at += 1024) {
        std::vector<int16_t> pcm;
        // Both stereo channels carry the same samples, so checking the left one alone is enough
        // later on.
        for (size_t i = 0; i < 1024; i++)
            for (int c = 0; c < ch; c++)
                pcm.push_back(tone[at + i]);
        // As large as the PCM, which is ample: at 64000 bit/s and 16 kHz a frame averages 512
        // bytes, against 2048 of mono input.
        std::string out(pcm.size() * 2, '\0');
        uint32_t len = 0;
        EXPECT_EQ(Enc.pfnEncodeFrm(h, reinterpret_cast<const uint8_t *>(pcm.data()),
                                   static_cast<uint32_t>(pcm.size() * 2),
                                   reinterpret_cast<uint8_t *>(&out[0]), &len),
                  0);
        if (len)
            frames.push_back(out.substr(0, len));
    }
    EXPECT_EQ(Enc.pfnCloseEncoder(h, info), 0);
    return frames;
}

TEST(AudioAacCodec, EncodedFramesAreAdtsThatDecodeToTheTone) {
    for (bool stereo : {false, true}) {
        SCOPED_TRACE(stereo ? "stereo" : "mono");
        std::vector<std::string> frames = EncodeTone(16000, stereo);
        ASSERT_GT(frames.size(), 10u);
        void *d = nullptr;
        ASSERT_EQ(Dec.pfnOpenDecoder(&d), 0);
        std::vector<int16_t> left;
        std::vector<uint8_t> out(VXI_ADEC_MAX_OUT_BYTES);
        for (const std::string &f : frames) {
            const auto *b = reinterpret_cast<const uint8_t *>(f.data());
            ASSERT_EQ(b[0], 0xFF);
            // The same sync and layer check that the file player makes on ADTS frames.
            ASSERT_EQ(b[1] & 0xF6, 0xF0);
            // The frame's length as its header states it, 13 bits over three bytes, header
            // included. It must match the bytes returned, or a reader going from frame to frame
            // would lose its place.
            size_t len = ((b[3] & 3) << 11) | (b[4] << 3) | (b[5] >> 5);
            ASSERT_EQ(len, f.size()) << "one whole ADTS frame per call";
            EXPECT_EQ((b[2] >> 2) & 0xF, 8) << "16 kHz";
            // The channel field straddles two bytes: its top bit ends byte 2 and its lower two
            // bits begin byte 3.
            EXPECT_EQ(((b[2] & 1) << 2) | (b[3] >> 6), stereo ? 2 : 1);
            uint32_t n = 0;
            ASSERT_EQ(Dec.pfnDecodeFrm(d, b, static_cast<uint32_t>(f.size()), out.data(), &n), 0);
            // A frame decodes to 1024 samples a channel of 2 bytes each: 2048 bytes in mono, twice
            // that in stereo.
            ASSERT_EQ(n, stereo ? 4096u : 2048u);
            const auto *s = reinterpret_cast<const int16_t *>(out.data());
            // Steps over the right channel in stereo.
            for (uint32_t i = 0; i < n / 2; i += stereo ? 2 : 1)
                left.push_back(s[i]);
        }
        EXPECT_EQ(Dec.pfnCloseDecoder(d), 0);
        EXPECT_GT(PowerShare(left, 1000, 16000), 0.9);
    }
}

// The decoder has to keep a partial frame between calls and also find its way back after bytes
// that are no frame.
TEST(AudioAacCodec, FrameCutShortWaitsForItsRest) {
    std::vector<std::string> frames = EncodeTone(16000, false);
    ASSERT_GT(frames.size(), 3u);
    void *d = nullptr;
    ASSERT_EQ(Dec.pfnOpenDecoder(&d), 0);
    std::vector<uint8_t> out(VXI_ADEC_MAX_OUT_BYTES);
    const std::string &f = frames[2];
    const auto *b = reinterpret_cast<const uint8_t *>(f.data());
    // An odd size is covered, as the second call sends whatever the first left: 371 bytes go as
    // 185 and 186.
    const uint32_t half = static_cast<uint32_t>(f.size() / 2);
    // Starts at 1 so that the 0 expected below proves the decoder wrote it.
    uint32_t n = 1;
    ASSERT_EQ(Dec.pfnDecodeFrm(d, b, half, out.data(), &n), 0);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(Dec.pfnDecodeFrm(d, b + half, static_cast<uint32_t>(f.size()) - half, out.data(), &n), 0);
    EXPECT_EQ(n, 2048u);
    // Garbage before a frame is skipped, not decoded.
    std::string junk(300, '\x55');
    // None of the junk bytes is 0xFF, so no false sync word can turn up before the real frame.
    junk += frames[3];
    ASSERT_EQ(Dec.pfnDecodeFrm(d, reinterpret_cast<const uint8_t *>(junk.data()),
                               static_cast<uint32_t>(junk.size()), out.data(), &n),
              0);
    EXPECT_EQ(n, 2048u);
    EXPECT_EQ(Dec.pfnCloseDecoder(d), 0);
    ipctest::StdoutCapture quiet;
    EXPECT_EQ(Dec.pfnDecodeFrm(nullptr, b, half, out.data(), &n), VXI_ERR_AUDIO_NULL_PTR);
    EXPECT_EQ(Dec.pfnCloseDecoder(nullptr), VXI_ERR_AUDIO_NULL_PTR);
}

// The test registers the encoder first, so the module meets VXI_ERR_AUDIO_EXIST when it starts. It
// must go on and encode, and leave the registration in place when it stops.
TEST_F(AudioTest, EncoderRegisteredBeforehandCountsAsRegistered) {
    int32_t handle = -1;
    ASSERT_EQ(VXI_AENC_RegisterEncoder(&handle, &g_stAudioAacEncoder), 0);
    int32_t again = -1;
    EXPECT_EQ(VXI_AENC_RegisterEncoder(&again, &g_stAudioAacEncoder), VXI_ERR_AUDIO_EXIST);
    Preset(Record(2, 1));
    ASSERT_EQ(Start(), 0);
    std::vector<Frame> f = ReadAudio(2);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].head.u8AudioCodec, MBUFFER_AUDIO_CODEC_AAC);
    Stop();
    // Checked before the test's own unregister call below, which would raise the count.
    EXPECT_EQ(VXI_SIM_CallCount("VXI_AENC_UnRegisterEncoder"), 0u) << "not the module's registration";
    EXPECT_EQ(VXI_AENC_UnRegisterEncoder(handle), 0);
}

}  // namespace
