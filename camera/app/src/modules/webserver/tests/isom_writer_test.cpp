// The whole-file MP4 writer: remuxing ffmpeg-made files through the reader
// gives files ffprobe and ffmpeg read as the same streams; the box layout with
// and without fast start; the empty file; the sample tables of the writer's
// own samples read back through the reader.
#include "fmp4/isom-object.h"
#include "fmp4/isom-reader.h"
#include "fmp4/isom-writer.h"

#include "isom_files.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>

using fmp4test::Box;
using isomtest::FileCase;
using isomtest::Sample;

namespace {

// A file in memory with read, write, seek and tell, as the writer needs.
struct MemFile {
    // The whole file, with pos as the one cursor that reads and writes share, so whoever switches
    // between them has to seek first.
    std::vector<uint8_t> bytes;
    uint64_t pos = 0;
    // Compared with the count of successful writes: with 3 here, three writes pass and the fourth
    // and later ones fail.
    int fail_writes_from = -1;  // -1: never
    int writes = 0;

    static int Read(void *p, void *data, uint64_t n) {
        MemFile *m = static_cast<MemFile *>(p);
        // A seek may leave pos past the end, so that is tested first; without it the unsigned
        // subtraction would wrap to a huge number and let the read through. A read gives all n
        // bytes or fails with the cursor unmoved, with no short reads.
        if (m->pos > m->bytes.size() || n > m->bytes.size() - m->pos)
            return -5;
        memcpy(data, m->bytes.data() + m->pos, n);
        m->pos += n;
        return 0;
    }
    static int Write(void *p, const void *data, uint64_t n) {
        MemFile *m = static_cast<MemFile *>(p);
        // Tested before the count goes up, so a refused write leaves bytes, pos and writes as they
        // were, and later writes fail as well.
        if (m->fail_writes_from >= 0 && m->writes >= m->fail_writes_from)
            return -28;
        m->writes++;
        // Writes inside the file overwrite in place and the file grows only by what sticks out:
        // with 10 bytes, pos 8 and n 4, it becomes 12 long. A gap left by a seek past the end is
        // filled with zeros.
        if (m->pos + n > m->bytes.size())
            m->bytes.resize(m->pos + n);
        memcpy(m->bytes.data() + m->pos, data, n);
        m->pos += n;
        return 0;
    }
    static int Seek(void *p, int64_t offset) {
        // Only negative offsets are refused. One past the end is accepted, and it is then Read
        // that fails or Write that grows the file.
        if (offset < 0)
            return -22;
        static_cast<MemFile *>(p)->pos = static_cast<uint64_t>(offset);
        return 0;
    }
    static int64_t Tell(void *p) { return static_cast<int64_t>(static_cast<MemFile *>(p)->pos); }
};
// The initialisers go by position, so they must keep the order of the fields in isom_io. The
// MemFile itself is handed over beside this table as the void pointer and must outlive the writer
// or reader using it.
const isom_io kMemIo = {MemFile::Read, MemFile::Write, MemFile::Seek, MemFile::Tell};

// Box types are picked out of ffprobe's trace log, which goes to stderr, hence the redirection.
// Only boxes whose parent is the root match, and they stay in the order ffprobe met them.
std::vector<std::string> ProbeTopLevel(const std::string &path) {
    std::string trace = fmp4test::RunCapture("ffprobe -v trace '" + path + "' 2>&1");
    std::vector<std::string> boxes;
    std::regex re("type:'(....)' parent:'root'");
    for (std::sregex_iterator i(trace.begin(), trace.end(), re), end; i != end; ++i)
        boxes.push_back((*i)[1]);
    return boxes;
}

// Maps a stream's index to its whole CSV line, so comparing two maps compares every requested
// field. Frames are counted by decoding, not taken from the file's tables.
std::map<std::string, std::string> ProbeStreams(const std::string &path, const std::string &extra = "") {
    std::istringstream lines(
        fmp4test::RunCapture("ffprobe -v error " + extra +
                             " -count_frames -show_entries "
                             "stream=index,codec_name,width,height,channels,sample_rate,nb_read_frames"
                             " -of csv=p=0 '" +
                             path + "'"));
    std::map<std::string, std::string> out;
    std::string line;
    while (std::getline(lines, line))
        out[line.substr(0, line.find(','))] = line;
    return out;
}

// Text that is not a number gives 0, so a failed probe shows up as a duration of 0.
double ProbeDuration(const std::string &path) {
    return atof(
        fmp4test::RunCapture("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'")
            .c_str());
}

class RemuxTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(RemuxTest, GivesTheSameStreamsInBothLayouts) {
    const std::string &in = isomtest::Files::Path(GetParam());
    ipctest::TempRoot root;
    // The source is probed with its edit lists ignored, so frames that an edit list would hide are
    // counted too; the copy is probed without that option.
    std::map<std::string, std::string> expected = ProbeStreams(in, "-ignore_editlist 1");
    ASSERT_EQ(expected.size(), 2u);
    int status = 0;
    std::map<int, std::vector<Sample>> source = isomtest::ToolList(in, &status);
    for (bool faststart : {false, true}) {
        SCOPED_TRACE(faststart ? "fast start" : "moov at the end");
        std::string out = root.path() + (faststart ? "/fast.mp4" : "/plain.mp4");
        std::string log = fmp4test::RunCapture(isomtest::Tool() + " remux '" + in + "' '" + out + "'" +
                                                   (faststart ? " --faststart" : "") + " 2>&1",
                                               &status);
        ASSERT_EQ(status, 0) << log;
        EXPECT_NE(log.find("=====>isom_writer_create"), std::string::npos);

        EXPECT_EQ(ProbeStreams(out), expected);
        // Within one frame (40 ms) of the source.
        EXPECT_NEAR(ProbeDuration(out), ProbeDuration(in), 0.040);
        // Decodes the whole copy and throws the result away; at this log level any output at all
        // means a decoding or demuxing error.
        EXPECT_EQ(fmp4test::RunCapture("ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1"), "");
        std::vector<std::string> layout = faststart
                                              ? std::vector<std::string>{"ftyp", "free", "moov", "mdat"}
                                              : std::vector<std::string>{"ftyp", "free", "mdat", "moov"};
        EXPECT_EQ(ProbeTopLevel(out), layout);

        // Every sample with its size and key flag, in the same order per track.
        std::map<int, std::vector<Sample>> copied = isomtest::ToolList(out, &status);
        ASSERT_EQ(copied.size(), source.size());
        for (const auto &track : source) {
            // A track missing from the copy would be inserted here as an empty list, and the size
            // check below then fails.
            const std::vector<Sample> &c = copied[track.first];
            ASSERT_EQ(c.size(), track.second.size());
            for (size_t i = 0; i < c.size(); i++) {
                EXPECT_EQ(c[i].bytes, track.second[i].bytes) << "track " << track.first << " sample " << i;
                EXPECT_EQ(c[i].key, track.second[i].key) << "track " << track.first << " sample " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, RemuxTest, ::testing::ValuesIn(isomtest::kFiles),
                         [](const ::testing::TestParamInfo<FileCase> &i) {
                             // Becomes part of the test's name, so each case's name must be unique
                             // and made of letters, digits and underscores.
                             return std::string(i.param.name);
                         });

using Reader = std::unique_ptr<isom_reader_t, void (*)(isom_reader_t *)>;

// One sample, either as the test wrote it or as the reader delivered it. Equality covers the
// payload as well as times, track and flags.
struct Got {
    uint32_t track;
    std::vector<uint8_t> data;
    int64_t pts, dts;
    int flags;
    bool operator==(const Got &o) const {
        return track == o.track && data == o.data && pts == o.pts && dts == o.dts && flags == o.flags;
    }
};

std::vector<Got> ReadBack(MemFile *file) {
    std::vector<Got> out;
    Reader reader(isom_index_build(&kMemIo, file), isom_reader_free);
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded here and an empty list returned.
    EXPECT_TRUE(reader);
    if (!reader)
        return out;
    std::vector<uint8_t> buffer(65536);
    // Captures nothing, so that it converts to a plain function pointer; the result list travels
    // through the void pointer. The payload is copied because the next read reuses the buffer.
    auto onread = [](void *p, uint32_t track, const void *data, size_t bytes, int64_t pts, int64_t dts,
                     int flags) {
        const uint8_t *d = static_cast<const uint8_t *>(data);
        static_cast<std::vector<Got> *>(p)->push_back(Got{track, {d, d + bytes}, pts, dts, flags});
    };
    // Any result other than 1 ends the loop, an error included; samples lost that way show up when
    // the caller compares the lists.
    while (isom_reader_read(reader.get(), buffer.data(), buffer.size(), onread, &out) == 1) {
    }
    return out;
}

TEST(WholeFileWriterTest, FileWithoutSamplesHoldsAnEmptyMdatAndOnlyMvhd) {
    for (int flags : {0, ISOM_WRITER_FASTSTART}) {
        MemFile file;
        isom_writer_t *w = isom_writer_create(&kMemIo, &file, flags);
        ASSERT_NE(w, nullptr);
        // A track that never gets a sample is left out.
        ASSERT_EQ(isom_writer_add_audio(w, ISOM_OBJECT_G711A, 1, 16, 8000, nullptr, 0), 0);
        // The boxes are examined only after this call, since the finished layout is what the test
        // judges.
        isom_writer_destroy(w);
        std::vector<std::string> errors;
        Box root = fmp4test::WalkFile(file.bytes, &errors);
        EXPECT_TRUE(errors.empty());
        std::vector<std::string> layout = flags ? std::vector<std::string>{"ftyp", "free", "moov", "mdat"}
                                                : std::vector<std::string>{"ftyp", "free", "mdat", "moov"};
        ASSERT_EQ(fmp4test::TopLevelTypes(root), layout);
        // Both are found because the layout was asserted just above, so they can be dereferenced
        // without a check.
        const Box *mdat = nullptr, *moov = nullptr;
        for (const Box &b : root.children) {
            if (b.type == "mdat")
                mdat = &b;
            if (b.type == "moov")
                moov = &b;
        }
        // Just the box header: four bytes of size and four of type.
        EXPECT_EQ(mdat->size, 8u);
        ASSERT_EQ(moov->children.size(), 1u);
        EXPECT_EQ(moov->children[0].type, "mvhd");
        // 8 bytes of header, 4 of major brand, 4 of minor version and 4 times 4 of brands make 32;
        // the minor version therefore starts at offset 12.
        EXPECT_EQ(root.children[0].size, 32u);  // isom, 0x200, four brands
        EXPECT_EQ(fmp4test::Rb32(root.children[0].at(file.bytes, 12)), 0x200u);
        EXPECT_EQ(root.children[1].size, 8u);
    }
}

TEST(WholeFileWriterTest, SamplesReadBackWithTheirTablesInBothLayouts) {
    for (int flags : {0, ISOM_WRITER_FASTSTART}) {
        SCOPED_TRACE(flags ? "fast start" : "moov at the end");
        MemFile file;
        isom_writer_t *w = isom_writer_create(&kMemIo, &file, flags);
        ASSERT_NE(w, nullptr);
        const uint8_t avcc[] = {1, 0x42, 0xC0, 0x1E, 0xFF, 0xE0, 0x00};
        ASSERT_EQ(isom_writer_add_video(w, ISOM_OBJECT_H264, 64, 48, avcc, sizeof avcc), 0);
        // The writer hands out track indexes from 0, while the reader reports track numbers from
        // 1. That is why samples put to 0 and 1 are expected back as 1 and 2.
        ASSERT_EQ(isom_writer_add_audio(w, ISOM_OBJECT_G711U, 1, 16, 8000, nullptr, 0), 1);
        // A refused track takes no index, so index 2 is still unknown further down.
        EXPECT_EQ(isom_writer_add_video(w, ISOM_OBJECT_JPEG, 64, 48, nullptr, 0), -1);
        std::vector<Got> written;
        for (int i = 0; i < 30; i++) {
            // Video of varying sizes, key every 10; audio of one size.
            std::vector<uint8_t> v(100 + static_cast<size_t>(i), static_cast<uint8_t>(i));
            int key = i % 10 == 0;
            ASSERT_EQ(isom_writer_put(w, 0, v.data(), v.size(), 40 * i, 40 * i, key), 0);
            written.push_back(Got{1, v, 40 * i, 40 * i, key});
            std::vector<uint8_t> a(160, static_cast<uint8_t>(200 + i % 50));
            ASSERT_EQ(isom_writer_put(w, 1, a.data(), a.size(), 20 * i, 20 * i, 1), 0);
            written.push_back(Got{2, a, 20 * i, 20 * i, 1});
        }
        EXPECT_EQ(isom_writer_put(w, 2, "x", 1, 0, 0, 0), ISOM_WRITER_ENOENT);
        EXPECT_EQ(isom_writer_put(w, -1, "x", 1, 0, 0, 0), ISOM_WRITER_ENOENT);
        isom_writer_destroy(w);

        std::vector<std::string> errors;
        Box root = fmp4test::WalkFile(file.bytes, &errors);
        // The message is evaluated only when the check fails, so errors[0] is not touched while
        // the list is empty.
        EXPECT_TRUE(errors.empty()) << errors[0];
        std::vector<const Box *> stsz = root.All("stsz");
        ASSERT_EQ(stsz.size(), 2u);
        // The fixed part is 8 bytes of header, 4 of version and flags, 4 of common size and 4 of
        // count; thirty 4-byte entries bring it to 140.
        EXPECT_EQ(stsz[0]->size, 20u + 4 * 30);  // a size per sample
        EXPECT_EQ(stsz[1]->size, 20u);           // one size for all
        EXPECT_EQ(fmp4test::Rb32(stsz[1]->at(file.bytes, 12)), 160u);
        EXPECT_EQ(root.All("stss").size(), 1u);  // video only

        std::vector<Got> read = ReadBack(&file);
        // Tracks are compared one by one, so the test does not depend on how the reader
        // interleaves them.
        auto by_track = [](std::vector<Got> v, uint32_t t) {
            std::vector<Got> out;
            for (Got &g : v) {
                if (g.track == t)
                    out.push_back(g);
            }
            return out;
        };
        EXPECT_EQ(by_track(read, 1), by_track(written, 1));
        EXPECT_EQ(by_track(read, 2), by_track(written, 2));
    }
}

TEST(WholeFileWriterTest, WriteErrorsAreReturned) {
    MemFile file;
    isom_writer_t *w = isom_writer_create(&kMemIo, &file, 0);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(isom_writer_add_video(w, ISOM_OBJECT_H264, 64, 48, nullptr, 0), 0);
    // Set to the writes done so far, so creation and adding the track succeed and the very next
    // write fails. The callback's own code must come back from the put.
    file.fail_writes_from = file.writes;
    EXPECT_EQ(isom_writer_put(w, 0, "abc", 3, 0, 0, 1), -28);
    isom_writer_destroy(w);  // frees whatever the output did
}

}  // namespace
