// Playback: files by format and talk-back PCM, checked against what the
// simulated output played; bad files; one play at a time; output restarts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audio_fixture.h"

using namespace audiotest;

namespace {

const std::vector<int16_t> kProbe = {1234, -1234};

class AudioPlay : public AudioTest {
protected:
    void SetUp() override {
        AudioTest::SetUp();
        ipctest::MakeDirs(root("/sound"));
        ASSERT_EQ(Start(), 0);
    }
    static IPC_AO_PLAY_S File(unsigned format, unsigned rateIndex, const std::string &path) {
        IPC_AO_PLAY_S p{};
        p.u32Mode = IPC_AO_PLAY_MODE_FILE;
        p.u32Format = format;
        p.u32SampleRate = rateIndex;
        p.u32Reserved0 = p.u32Reserved1 = 1;
        snprintf(p.szFilePath, sizeof p.szFilePath, "%s", path.c_str());
        return p;
    }
    static IPC_AO_PLAY_S Pcm(const std::vector<int16_t> &s, unsigned rateIndex = 1) {
        IPC_AO_PLAY_S p{};
        p.u32Mode = IPC_AO_PLAY_MODE_PCM;
        p.u32Format = IPC_AO_FORMAT_PCM;
        p.u32SampleRate = rateIndex;
        p.s32PcmLen = static_cast<int>(s.size() * 2);
        p.pPcmData = reinterpret_cast<unsigned char *>(const_cast<int16_t *>(s.data()));
        return p;
    }
    // Waits until the file play is over (a talk-back block is accepted
    // again) and answers what was played before that block.
    std::vector<int16_t> Played() {
        IPC_AO_PLAY_S probe = Pcm(kProbe);
        EXPECT_TRUE(WaitFor([&] {
            ipctest::StdoutCapture quiet;
            return IPC_AO_Play(&probe) == 0;
        }));
        std::vector<int16_t> s = ReadPcm(OutFile());
        EXPECT_GE(s.size(), kProbe.size());
        if (s.size() >= kProbe.size()) {
            EXPECT_TRUE(std::equal(kProbe.begin(), kProbe.end(), s.end() - 2));
            s.resize(s.size() - 2);
        }
        return s;
    }
    // Empties the output file (the running output keeps appending to it).
    void ClearOut() { ASSERT_TRUE(ipctest::WriteFile(OutFile(), "")); }
    int Play(const IPC_AO_PLAY_S &p) {
        ipctest::StdoutCapture quiet;
        return IPC_AO_Play(&p);
    }
    // A file made by FFmpeg from a sine tone.
    std::string Encoded(const std::string &name, const std::string &args) {
        std::string path = root("/sound/" + name);
        Shell("ffmpeg -v error -y -f lavfi -i sine=frequency=500:sample_rate=" + args + " '" + path +
              "' 2>&1");
        EXPECT_TRUE(ipctest::FileExists(path)) << name;
        return "/sound/" + name;
    }
};

std::string WavHeader(uint32_t rate, uint32_t dataBytes) {
    std::string h = "RIFF";
    auto u32 = [&](uint32_t v) { h.append(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](uint16_t v) { h.append(reinterpret_cast<const char *>(&v), 2); };
    u32(36 + dataBytes);
    h += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    h += "data";
    u32(dataBytes);
    return h;
}

TEST_F(AudioPlay, WavSkipsItsHeaderAndPadsTheLastBlock) {
    std::vector<int16_t> tone = Tone(700, 16000, 3000);
    WritePcm(root("/sound/a.wav"), tone, WavHeader(16000, 6000));
    ASSERT_EQ(Play(File(IPC_AO_FORMAT_PCM, 1, "/sound/a.wav")), 0);
    std::vector<int16_t> s = Played();
    ASSERT_EQ(s.size(), 3072u);
    EXPECT_TRUE(std::equal(tone.begin(), tone.end(), s.begin()));
    EXPECT_TRUE(std::all_of(s.begin() + 3000, s.end(), [](int16_t v) { return v == 0; }));
}

TEST_F(AudioPlay, HeaderlessPcmPlaysFromItsFirstByte) {
    std::vector<int16_t> tone = Tone(700, 16000, 2048);
    WritePcm(root("/sound/raw.pcm"), tone);
    ASSERT_EQ(Play(File(IPC_AO_FORMAT_PCM, 1, "/sound/raw.pcm")), 0);
    EXPECT_EQ(Played(), tone);
}

TEST_F(AudioPlay, CodedFilesAreDecodedToTheirTone) {
    struct Case {
        const char *name;
        unsigned format, rateIndex;
        std::string args;
    } cases[] = {
        {"t.alaw", IPC_AO_FORMAT_G711A, 0, "8000 -t 1 -f alaw"},
        {"t.ulaw", IPC_AO_FORMAT_G711U, 1, "16000 -t 1 -f mulaw"},
        {"t.aac", IPC_AO_FORMAT_AAC, 1, "16000 -t 1 -c:a aac -f adts"},
        {"t48.aac", IPC_AO_FORMAT_AAC, 3, "48000 -t 1 -c:a aac -f adts"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = Encoded(c.name, c.args);
        ClearOut();
        ASSERT_EQ(Play(File(c.format, c.rateIndex, file)), 0);
        std::vector<int16_t> s = Played();
        // One second of sound at the device's 16 kHz, give or take the
        // codec's and the resampler's frames.
        EXPECT_NEAR(static_cast<double>(s.size()), 16000, 2100);
        EXPECT_GT(PowerShare(s, 500, 16000), 0.9);
    }
}

TEST_F(AudioPlay, BadFilesPlayNothingAndLeaveThePlayerWorking) {
    ipctest::WriteFile(root("/sound/cut.wav"), WavHeader(16000, 100).substr(0, 20));
    std::string garbage(4000, '\0');
    for (size_t i = 0; i < garbage.size(); i++)
        garbage[i] = static_cast<char>((i * 7919 + 13) & 0xFF);
    ipctest::WriteFile(root("/sound/garbage.aac"), garbage);
    // A frame header announcing more bytes than the file has.
    ipctest::WriteFile(root("/sound/short.aac"), std::string("\xFF\xF1\x50\x80\x20\x1F\xFC\x01\x02", 9));
    struct Case {
        const char *path;
        unsigned format;
    } cases[] = {{"/sound/cut.wav", IPC_AO_FORMAT_PCM},
                 {"/sound/garbage.aac", IPC_AO_FORMAT_AAC},
                 {"/sound/short.aac", IPC_AO_FORMAT_AAC},
                 {"/sound/missing.wav", IPC_AO_FORMAT_PCM}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        ClearOut();
        ASSERT_EQ(Play(File(c.format, 1, c.path)), 0);
        EXPECT_TRUE(Played().empty());
    }
}

TEST_F(AudioPlay, AacPlaybackStopsAtABrokenSyncWord) {
    std::string file = Encoded("b.aac", "16000 -t 1 -c:a aac -f adts");
    std::string d = ipctest::ReadFile(root(file));
    // Walk to the fifth frame and break its sync word.
    size_t at = 0;
    for (int i = 0; i < 4; i++)
        at += ((d[at + 3] & 3) << 11) | (static_cast<uint8_t>(d[at + 4]) << 3) |
              (static_cast<uint8_t>(d[at + 5]) >> 5);
    d[at] = 0x12;
    ipctest::WriteFile(root(file), d);
    ASSERT_EQ(Play(File(IPC_AO_FORMAT_AAC, 1, file)), 0);
    EXPECT_EQ(Played().size(), 4u * 1024);
}

TEST_F(AudioPlay, SecondPlayIsRefusedWhileAFilePlays) {
    std::string fifo = root("/sound/slow.pcm");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(Play(File(IPC_AO_FORMAT_PCM, 1, "/sound/slow.pcm")), 0);
    // The play thread now waits for the file's bytes.
    std::vector<int16_t> other = Tone(300, 16000, 1024);
    {
        ipctest::StdoutCapture cap;
        EXPECT_EQ(IPC_AO_Play(nullptr), -1);
        IPC_AO_PLAY_S talk = Pcm(other);
        EXPECT_EQ(IPC_AO_Play(&talk), -1);
        EXPECT_NE(cap.Take().find("trylock fail"), std::string::npos);
    }
    // A pipe cannot be rewound: the prompt comes with its WAV header.
    std::vector<int16_t> tone = Tone(700, 16000, 1024);
    std::string wav = WavHeader(16000, 2048);
    wav.append(reinterpret_cast<const char *>(tone.data()), 2048);
    int fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, wav.data(), wav.size()), static_cast<ssize_t>(wav.size()));
    close(fd);
    EXPECT_EQ(Played(), tone);
}

TEST_F(AudioPlay, TalkBackKeepsTheOutputAndAPromptAtAnotherRateRestartsIt) {
    std::vector<int16_t> block = Tone(700, 16000, 512);
    ASSERT_EQ(Play(Pcm(block)), 0);
    ASSERT_EQ(Play(Pcm(block)), 0);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_AO_Enable"), 1u);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_AO_Disable"), 0u);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_AO_EnableReSmp"), 0u);

    WritePcm(root("/sound/p8k.pcm"), Tone(500, 8000, 8000));
    ASSERT_EQ(Play(File(IPC_AO_FORMAT_PCM, 0, "/sound/p8k.pcm")), 0);
    std::vector<int16_t> s = Played();
    EXPECT_EQ(VXI_SIM_CallCount("VXI_AO_Disable"), 2u) << "stopped for the prompt, again for the probe";
    std::string log = CallLog();
    EXPECT_NE(log.find("VXI_AO_EnableReSmp 0 0 8000 -> 0"), std::string::npos);
    // Two talk-back blocks, then the 8 kHz prompt at 16 kHz.
    ASSERT_GT(s.size(), 1024u + 15000);
    std::vector<int16_t> prompt(s.begin() + 1024, s.end());
    EXPECT_GT(PowerShare(prompt, 500, 16000), 0.9);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), s.begin()));
}

TEST_F(AudioPlay, OutputThatCannotStartRefusesThePlay) {
    struct Case {
        const char *call;
        unsigned format;
        const char *logged;
    } cases[] = {
        {"VXI_AO_Enable", IPC_AO_FORMAT_PCM, "[IPC_AO_Start"},
        {"VXI_AO_SetPubAttr", IPC_AO_FORMAT_PCM, "VXI_AO_SetPubAttr failed with 0xa014"},
        {"VXI_ADEC_CreateChn", IPC_AO_FORMAT_G711A, "audio adec init failed"},
    };
    std::vector<int16_t> block = Tone(700, 16000, 256);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        VXI_SIM_SetFault(c.call, VXI_ERR_CODE(VXI_ID_AO, VXI_EN_NOMEM), 0, 1);
        IPC_AO_PLAY_S p = Pcm(block);
        p.u32Format = c.format;
        ipctest::StdoutCapture cap;
        EXPECT_EQ(IPC_AO_Play(&p), -1);
        std::string log = cap.Take();
        EXPECT_NE(log.find("start ao failed"), std::string::npos) << log;
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
    VXI_SIM_ClearFaults();
    ClearOut();
    // The probe's start sets the device's attributes, which an enabled device refuses.
    EXPECT_TRUE(Played().empty()) << "device left off, play lock given back";
}

TEST_F(AudioPlay, EmptyTalkBackIsRefused) {
    IPC_AO_PLAY_S p = Pcm({});
    EXPECT_EQ(Play(p), -1);
    p.s32PcmLen = 4;
    p.pPcmData = nullptr;
    EXPECT_EQ(Play(p), -1);
    EXPECT_TRUE(Played().empty()) << "the play lock was given back";
}

}  // namespace
