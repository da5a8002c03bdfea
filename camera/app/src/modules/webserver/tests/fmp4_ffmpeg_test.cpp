// Streams encoded by ffmpeg (libx264, libx265) become fragmented MP4 that
// ffprobe and ffmpeg read as the same stream, and every box size holds.
#include "fmp4/avc-record.h"
#include "fmp4/hevc-record.h"

#include "fmp4_stream_mux.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using fmp4test::Box;
using fmp4test::MemIo;

namespace {

// With a key frame interval of 25 in the encoder options, 50 frames hold key frames at 0 and 25.
// The test's count of two keys depends on both numbers.
const int kFrames = 50;
const int kWidth = 320;
const int kHeight = 240;

// One encoder setup and what must come back from it: probe_profile is compared with the name
// ffprobe prints, profile_idc with the number in the decoder configuration record.
struct StreamCase {
    const char *name;
    IPC_ANNEXB_CODEC_E codec;
    const char *encoder;  // ffmpeg output options
    const char *probe_profile;
    int profile_idc;
};

// B-frames are switched off in each case because StreamMuxer::Frame passes one timestamp as both
// presentation and decode time, which holds only when frames are not reordered.
const StreamCase kCases[] = {
    {"h264_baseline", IPC_ANNEXB_H264, "-c:v libx264 -profile:v baseline -bf 0 -g 25 -f h264",
     "Constrained Baseline", 66},
    {"h264_main", IPC_ANNEXB_H264, "-c:v libx264 -profile:v main -bf 0 -g 25 -f h264", "Main", 77},
    {"h264_high", IPC_ANNEXB_H264, "-c:v libx264 -profile:v high -bf 0 -g 25 -f h264", "High", 100},
    {"h265_main", IPC_ANNEXB_H265, "-c:v libx265 -x265-params log-level=error:bframes=0:keyint=25 -f hevc",
     "Main", 1},
};

// GoogleTest finds this overload by argument lookup and prints the case name with a failure
// instead of a dump of the struct's bytes.
void PrintTo(const StreamCase &c, std::ostream *os) {
    *os << c.name;
}

// Returns the first video stream's fields as text. The chosen ffprobe format prints one key=value
// per line without section wrappers. A field that is absent reads as an empty string through
// operator[], so a failed probe shows up as mismatches in the callers.
std::map<std::string, std::string> Probe(const std::string &path, const std::string &extra) {
    std::string out = fmp4test::RunCapture("ffprobe -v error " + extra +
                                           " -select_streams v:0 -show_entries "
                                           "stream=codec_name,codec_tag_string,profile,level,width,height,"
                                           "nb_read_packets,nb_read_frames -of default=nw=1 '" +
                                           path + "' 2>&1");
    std::map<std::string, std::string> fields;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // Error text arrives in the same output through 2>&1; lines without an equals sign are
        // skipped. The split is at the first one, so a value may contain more.
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

// The elementary stream file in the shared temporary directory acts as the cache: whichever test
// of a case runs first encodes it, and the other only reads it. Each test works with its own copy
// in es_.
class FfmpegStreamTest : public ::testing::TestWithParam<StreamCase> {
protected:
    // Each stream is encoded once for the whole suite: starting ffmpeg is the slow part.
    static void SetUpTestSuite() { root_ = new ipctest::TempRoot(); }
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
    }

    void SetUp() override {
        const StreamCase &c = GetParam();
        es_path_ = root_->path() + "/" + c.name + ".es";
        mp4_path_ = root_->path() + "/" + c.name + ".mp4";
        if (!ipctest::FileExists(es_path_)) {
            int status = 0;
            std::string log = fmp4test::RunCapture(
                "ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i testsrc=size=" +
                    std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=25 -frames:v " +
                    std::to_string(kFrames) + " -pix_fmt yuv420p " + c.encoder + " '" + es_path_ + "' 2>&1",
                &status);
            ASSERT_EQ(status, 0) << log;
        }
        // Access units from SplitAccessUnits point into es_, so it must stay unchanged while a
        // test uses them.
        es_ = fmp4test::ReadBytes(es_path_);
        ASSERT_FALSE(es_.empty());
    }

    static ipctest::TempRoot *root_;
    std::string es_path_, mp4_path_;
    std::vector<uint8_t> es_;
};

ipctest::TempRoot *FfmpegStreamTest::root_ = nullptr;

TEST_P(FfmpegStreamTest, FragmentsPlayAsTheSameStream) {
    const StreamCase &c = GetParam();
    std::vector<fmp4test::AccessUnit> units = fmp4test::SplitAccessUnits(c.codec, es_);
    ASSERT_EQ(units.size(), static_cast<size_t>(kFrames));

    MemIo out;
    fmp4test::StreamMuxer mux(c.codec, kWidth, kHeight, &out, false);
    for (size_t i = 0; i < units.size(); i++) {
        // 40 ms per frame matches the encoded 25 frames per second, so the timestamps run from
        // 1000 to 2960.
        mux.Frame(units[i], 1000 + 40 * static_cast<int64_t>(i));
        if (i == 0) {
            EXPECT_TRUE(out.bytes.empty());  // the first frame waits for the next
        }
    }
    // A frame goes out when its successor arrives, so the loop emits 49 fragments and Save the
    // fiftieth. Without this call the last frame would be lacking from all the counts below.
    ASSERT_EQ(mux.Save(), 0);
    EXPECT_EQ(mux.result.written, kFrames);
    EXPECT_EQ(mux.result.keys, 2);
    EXPECT_EQ(mux.result.failed, 0);

    // Every box size written equals the bytes the box spans, and every frame got its fragment.
    std::vector<std::string> errors;
    Box root = fmp4test::WalkFile(out.bytes, &errors);
    EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
    EXPECT_EQ(root.All("moof").size(), static_cast<size_t>(kFrames));
    EXPECT_EQ(root.All("mdat").size(), static_cast<size_t>(kFrames));
    EXPECT_EQ(root.All("styp").size(), static_cast<size_t>(kFrames));
    ASSERT_TRUE(fmp4test::WriteBytes(mp4_path_, out.bytes));

    std::map<std::string, std::string> mp4 = Probe(mp4_path_, "-count_packets -count_frames");
    EXPECT_EQ(mp4["codec_name"], c.codec == IPC_ANNEXB_H264 ? "h264" : "hevc");
    EXPECT_EQ(mp4["codec_tag_string"], c.codec == IPC_ANNEXB_H264 ? "avc1" : "hvc1");
    EXPECT_EQ(mp4["width"], std::to_string(kWidth));
    EXPECT_EQ(mp4["height"], std::to_string(kHeight));
    EXPECT_EQ(mp4["nb_read_packets"], std::to_string(kFrames));
    EXPECT_EQ(mp4["nb_read_frames"], std::to_string(kFrames));
    EXPECT_EQ(mp4["profile"], c.probe_profile);

    int status = 0;
    // Decodes the whole file and throws the pictures away. At log level error, with stderr
    // captured, the output stays empty unless the decoder complains.
    std::string decode = fmp4test::RunCapture(
        "ffmpeg -nostdin -hide_banner -v error -i '" + mp4_path_ + "' -f null - 2>&1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(decode, "");
}

TEST_P(FfmpegStreamTest, RecordAgreesWithProbeAndSurvivesLoadAndSave) {
    const StreamCase &c = GetParam();
    std::vector<fmp4test::AccessUnit> units = fmp4test::SplitAccessUnits(c.codec, es_);
    MemIo out;
    fmp4test::StreamMuxer mux(c.codec, kWidth, kHeight, &out, false);
    // One access unit is enough: the record is taken at the first usable key frame, before any
    // fragment is written.
    mux.Frame(units[0], 1000);
    const std::vector<uint8_t> &rec = mux.result.record;
    ASSERT_FALSE(rec.empty());

    // What an independent reader finds in the elementary stream itself.
    std::map<std::string, std::string> es = Probe(es_path_, "");
    EXPECT_EQ(es["profile"], c.probe_profile);
    EXPECT_EQ(es["width"], std::to_string(kWidth));
    EXPECT_EQ(es["height"], std::to_string(kHeight));
    std::vector<uint8_t> again(65536);
    if (c.codec == IPC_ANNEXB_H264) {
        EXPECT_EQ(rec[1], c.profile_idc);
        // Byte 3 is the AVC level times ten, such as 13 for level 1.3, and ffprobe reports the
        // same integer.
        EXPECT_EQ(std::to_string(rec[3]), es["level"]);
        std::unique_ptr<avc_t> avc(new avc_t());
        // The extension of the High profiles is left unread.
        size_t consumed = rec.size() - (c.profile_idc == 100 ? 4 : 0);
        ASSERT_EQ(avc_decoder_configuration_record_load(rec.data(), rec.size(), avc.get()),
                  static_cast<int>(consumed));
        int n = avc_decoder_configuration_record_save(avc.get(), again.data(), again.size());
        ASSERT_EQ(n, static_cast<int>(rec.size()));
        again.resize(static_cast<size_t>(n));
        // Saving after a load writes chroma format 0 into the extension. Both values are checked
        // first, then the byte is copied over so that the full comparison can still run.
        if (c.profile_idc == 100) {
            // Loading skips the extension; the rest is kept.
            EXPECT_EQ(again[again.size() - 4], 0xFC);
            EXPECT_EQ(rec[rec.size() - 4], 0xFD);
            again[again.size() - 4] = rec[rec.size() - 4];
        }
        EXPECT_EQ(again, rec);
    } else {
        // The top three bits of this byte are profile space and tier; the mask leaves the five
        // bits of the profile number.
        EXPECT_EQ(rec[1] & 0x1F, c.profile_idc);
        // Byte 12 is the HEVC level times thirty, for example 60 for level 2, and ffprobe prints
        // it unscaled as well.
        EXPECT_EQ(std::to_string(rec[12]), es["level"]);
        EXPECT_EQ(rec[22], 3);  // VPS, SPS, PPS
        std::unique_ptr<hevc_t> hevc(new hevc_t());
        // Unlike the AVC High profile case, the load must consume the complete record, so the
        // saved bytes are compared without a patch.
        ASSERT_EQ(hevc_decoder_configuration_record_load(rec.data(), rec.size(), hevc.get()),
                  static_cast<int>(rec.size()));
        int n = hevc_decoder_configuration_record_save(hevc.get(), again.data(), again.size());
        again.resize(static_cast<size_t>(n));
        EXPECT_EQ(again, rec);
    }
}

INSTANTIATE_TEST_SUITE_P(Encoders, FfmpegStreamTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StreamCase> &info) {
                             // The name becomes part of the test name, where GoogleTest accepts
                             // only letters, digits and underscores; a new case must keep to that
                             // and be unique.
                             return std::string(info.param.name);
                         });

}  // namespace
