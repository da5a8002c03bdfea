// A tone played on audio_output device 0 comes back on audio_input device 0
// over the model's wire between TDM output 0 and TDM input 0, checked by
// frequency and level with numpy.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "aud_board.h"

namespace {

std::string Quote(const std::string &s) {
    return "'" + s + "'";
}

class AudioToneTest : public AudioBoardTest {
protected:
    void SetUp() override {
        AudioBoardTest::SetUp();
        char tmpl[] = "/tmp/audio_tone_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        Boot();
        model_->SetWire(true);
    }
    void TearDown() override {
        AudioBoardTest::TearDown();
        std::system(("rm -rf " + Quote(dir_)).c_str());
    }
    std::string dir_;
};

TEST_F(AudioToneTest, ToneLoopsFromOutputToInput) {
    const std::string tone = dir_ + "/tone.raw";
    const std::string cmd =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=1000:sample_rate=48000 -t 2 "
        "-ac 2 -f s16le " +
        Quote(tone) + " </dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(tone, std::ios::binary);
    std::vector<uint8_t> pcm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(pcm.size(), 2u * 48000 * 4);

    uint32_t out = 0, cap = 0;
    ASSERT_EQ(PcmOpen(out_fd_, {}, &out), 0);
    ASSERT_EQ(PcmOpen(in_fd_, {}, &cap), 0);
    const uint32_t period = 256 * 4;
    std::vector<uint8_t> captured;
    // One period each way per step: the write finds room, the read waits
    // for the next period of both FIFOs.
    for (size_t off = 0; off < pcm.size(); off += period) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(period, pcm.size() - off));
        std::memcpy(User(), pcm.data() + off, n);
        ASSERT_EQ(Rw(out_fd_, out, n), static_cast<long>(n));
        long got = Rw(in_fd_, cap, period, period);
        ASSERT_GT(got, 0);
        captured.insert(captured.end(), User() + period, User() + period + got);
    }
    ASSERT_EQ(PcmClose(out_fd_, out), 0);
    ASSERT_EQ(PcmClose(in_fd_, cap), 0);

    const std::string capture = dir_ + "/capture.raw";
    std::ofstream(capture, std::ios::binary)
        .write(reinterpret_cast<const char *>(captured.data()),
               static_cast<std::streamsize>(captured.size()));
    const std::string check = "/usr/bin/python3 " + Quote(AUD_TONE_CHECK) + " " + Quote(capture) + " " +
                              Quote(tone) + " 48000 1000";
    EXPECT_EQ(std::system(check.c_str()), 0);
}

}  // namespace
