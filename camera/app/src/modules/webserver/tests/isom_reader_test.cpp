// The MP4 file reader over files made by ffmpeg: the samples in the order,
// sizes, key flags and times ffprobe lists, the track descriptions ffprobe
// reports, seeking onto ffprobe's key frames, and damaged copies.
#include "fmp4/isom-object.h"
#include "fmp4/isom-reader.h"

#include "isom_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using fmp4test::Box;
using isomtest::FileCase;
using isomtest::Sample;

namespace {

// Reads a file held in memory; a read past the end fails.
struct MemFile {
    std::vector<uint8_t> bytes;
    uint64_t pos = 0;

    static int Read(void *p, void *data, uint64_t n) {
        MemFile *m = static_cast<MemFile *>(p);
        // The position is checked first so that the subtraction cannot wrap, and pos + n is never
        // formed. With 100 bytes and pos 90, a read of 20 fails because only 10 are left.
        if (m->pos > m->bytes.size() || n > m->bytes.size() - m->pos)
            return -5;
        memcpy(data, m->bytes.data() + m->pos, n);
        m->pos += n;
        return 0;
    }
    // A position past the end is accepted here; the next non-empty Read then fails.
    static int Seek(void *p, int64_t offset) {
        if (offset < 0)
            return -22;
        static_cast<MemFile *>(p)->pos = static_cast<uint64_t>(offset);
        return 0;
    }
    static int64_t Tell(void *p) { return static_cast<int64_t>(static_cast<MemFile *>(p)->pos); }
};
const isom_io kMemIo = {MemFile::Read, nullptr, MemFile::Seek, MemFile::Tell};

using Reader = std::unique_ptr<isom_reader_t, void (*)(isom_reader_t *)>;

// The Reader is empty when the index cannot be built, which is what the damage tests look for.
Reader Open(MemFile *file) {
    return Reader(isom_index_build(&kMemIo, file), isom_reader_free);
}

// Every remaining sample, per track.
std::map<int, std::vector<Sample>> ReadAll(isom_reader_t *reader) {
    // Reads from the current position, so after a seek it returns only the rest. The loop stops at
    // any result but 1, so an error ends the list just as the end of the file does.
    std::map<int, std::vector<Sample>> out;
    // 1 MiB, far more than a sample of these small test clips needs.
    std::vector<uint8_t> buffer(1 << 20);
    // The callback passes pts before dts, while Sample holds dts first. Bit 0 of the flags marks a
    // key frame.
    auto onread = [](void *p, uint32_t track, const void *, size_t bytes, int64_t pts, int64_t dts,
                     int flags) {
        (*static_cast<std::map<int, std::vector<Sample>> *>(p))[static_cast<int>(track)].push_back(
            Sample{dts, pts, bytes, flags & 1});
    };
    while (isom_reader_read(reader, buffer.data(), buffer.size(), onread, &out) == 1) {
    }
    return out;
}

class ReaderFileTest : public ::testing::TestWithParam<FileCase> {
protected:
    // Path makes each file only once per program and then returns the stored path, so a setup
    // mostly costs reading the file into memory.
    void SetUp() override {
        path_ = isomtest::Files::Path(GetParam());
        file_.bytes = fmp4test::ReadBytes(path_);
        ASSERT_FALSE(file_.bytes.empty());
    }
    std::string path_;
    MemFile file_;
};

TEST_P(ReaderFileTest, ListGivesFfprobesPacketsPerTrack) {
    std::map<int, std::vector<Sample>> expected = isomtest::ProbePackets(path_);
    ASSERT_EQ(expected.size(), 2u);
    int status = 0;
    std::map<int, std::vector<Sample>> listed = isomtest::ToolList(path_, &status);
    ASSERT_EQ(status, 0);
    for (const auto &track : expected) {
        // Guards against comparing two almost empty lists: 2 s at 25 frames per second is about 50
        // video samples, and AAC frames of 1024 samples at 48000 Hz come to about 94.
        ASSERT_GT(track.second.size(), 40u);
        EXPECT_EQ(listed[track.first], track.second) << "track " << track.first;
    }
    // Catches tracks that the tool lists but ffprobe does not, which the loop would pass over.
    EXPECT_EQ(listed.size(), expected.size());
}

// Both sides are turned into one short text per track, so that a single map comparison covers
// codec, format and missing or extra tracks.
TEST_P(ReaderFileTest, TrackInfoGivesFfprobesCodecSizeAndAudioFormat) {
    Reader reader = Open(&file_);
    ASSERT_TRUE(reader);
    std::map<int, std::string> got;
    isom_reader_trackinfo_t info{};
    // The word config is added only when enough codec configuration arrives: more than 6 bytes for
    // video, at least 2 for audio.
    info.onvideo = [](void *p, uint32_t track, uint8_t object, int width, int height, const void *extra,
                      size_t bytes) {
        (*static_cast<std::map<int, std::string> *>(p))[static_cast<int>(track)] =
            std::string(object == ISOM_OBJECT_H264   ? "h264"
                        : object == ISOM_OBJECT_HEVC ? "hevc"
                                                     : "?") +
            " " + std::to_string(width) + "x" + std::to_string(height) +
            (extra && bytes > 6 ? " config" : "");
    };
    info.onaudio = [](void *p, uint32_t track, uint8_t object, int channels, int, int rate, const void *extra,
                      size_t bytes) {
        (*static_cast<std::map<int, std::string> *>(p))[static_cast<int>(track)] =
            std::string(object == ISOM_OBJECT_AAC ? "aac" : "?") + " " + std::to_string(channels) + " " +
            std::to_string(rate) + (extra && bytes >= 2 ? " config" : "");
    };
    isom_reader_track_info(reader.get(), &info, &got);

    std::istringstream lines(
        fmp4test::RunCapture("ffprobe -v error -show_entries "
                             "stream=index,codec_name,width,height,channels,sample_rate -of csv=p=0 '" +
                             path_ + "'"));
    std::map<int, std::string> expected;
    std::string line;
    while (std::getline(lines, line)) {
        // Video: index,codec,width,height; audio: index,codec,sample_rate,channels.
        char codec[16] = {0};
        int index = 0, a = 0, b = 0;
        // The codec is limited to 15 characters to leave room for the terminating zero. Lines
        // without all four fields are skipped.
        if (sscanf(line.c_str(), "%d,%15[^,],%d,%d", &index, codec, &a, &b) != 4)
            continue;
        std::string c = codec;
        expected[index + 1] = c == "aac" ? c + " " + std::to_string(b) + " " + std::to_string(a) + " config"
                                         : c + " " + std::to_string(a) + "x" + std::to_string(b) + " config";
    }
    EXPECT_EQ(got, expected);
    // The tolerance leaves room for audio frames that do not end exactly at 2 s.
    EXPECT_NEAR(static_cast<double>(isom_reader_duration(reader.get())), 2000.0, 100.0);
}

// Key frames are compared by decode time, and 12 frames at 25 per second put them 480 ms apart.
// With keys at 480 and 960, a seek to 700 goes back to 480, which is 220 away against 260.
TEST_P(ReaderFileTest, SeekLandsOnTheNearestKeyFrame) {
    std::vector<int64_t> keys;
    std::map<int, std::vector<Sample>> probed = isomtest::ProbePackets(path_);
    for (const Sample &s : probed[1]) {
        if (s.key)
            keys.push_back(s.dts);
    }
    ASSERT_GE(keys.size(), 4u);
    // Times away from the midpoints between key frames, and beyond the end.
    for (int64_t t : {int64_t{0}, int64_t{100}, int64_t{300}, int64_t{700}, int64_t{1300}, int64_t{1900},
                      int64_t{60000}}) {
        // The strict comparison keeps the earlier key frame on a tie, a case the chosen times
        // avoid.
        int64_t nearest = keys[0];
        for (int64_t k : keys) {
            if (std::llabs(k - t) < std::llabs(nearest - t))
                nearest = k;
        }
        // A new reader for each time, so that no seek starts from where the last one ended.
        Reader reader = Open(&file_);
        ASSERT_TRUE(reader);
        // Goes in as the wanted time and comes back as the key frame's time.
        int64_t sought = t;
        EXPECT_EQ(isom_stss_seek(reader.get(), &sought), 0);
        EXPECT_EQ(sought, nearest) << "seek to " << t;
        std::map<int, std::vector<Sample>> rest = ReadAll(reader.get());
        ASSERT_FALSE(rest[1].empty());
        EXPECT_EQ(rest[1][0].dts, nearest) << "seek to " << t;
        EXPECT_EQ(rest[1][0].key, 1);
        // Audio goes on from about the same time.
        ASSERT_FALSE(rest[2].empty());
        // An AAC frame of 1024 samples at 48000 Hz lasts about 21.3 ms, so the audio may be off by
        // one frame at most.
        EXPECT_LE(std::llabs(rest[2][0].dts - nearest), 22) << "seek to " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ReaderFileTest, ::testing::ValuesIn(isomtest::kFiles),
                         [](const ::testing::TestParamInfo<FileCase> &i) {
                             return std::string(i.param.name);
                         });

// ---- damaged copies of a plain file (moov at the end, so edits inside it move no sample) ----

// The boxes from the top down to the first of `type` (depth first).
bool PathTo(const Box &box, const std::string &type, std::vector<const Box *> *path) {
    // The path starts with a top-level box and ends with the match; the root is left out. For stts
    // it is moov, trak, mdia, minf, stbl, stts of the first track that has one. The pointers refer
    // to the given tree, which must stay alive.
    for (const Box &c : box.children) {
        path->push_back(&c);
        if (c.type == type || PathTo(c, type, path))
            return true;
        // Nothing was found below this box, so it is taken off again and the path holds just the
        // ancestors of the match.
        path->pop_back();
    }
    return false;
}

// Writes the most significant byte first, the byte order of MP4 fields.
void SetBe32(std::vector<uint8_t> *f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        (*f)[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Inserts bytes at `at` and grows every box on the path that holds it.
void Insert(std::vector<uint8_t> *f, const std::vector<const Box *> &holders, size_t at,
            const std::vector<uint8_t> &bytes) {
    // The sizes are patched before the insertion, while the tree's offsets still match the bytes.
    // They are computed from the tree's old sizes, so a second Insert with the same tree would
    // lose the first growth.
    for (const Box *b : holders)
        SetBe32(f, b->offset, static_cast<uint32_t>(b->size + bytes.size()));
    f->insert(f->begin() + static_cast<long>(at), bytes.begin(), bytes.end());
}

// One way to damage a file. The tree given to apply describes the undamaged bytes, so its offsets
// hold only until the first change in length; opens tells whether the reader must still accept the
// result.
struct Damage {
    const char *name;
    bool opens;
    std::function<void(std::vector<uint8_t> *, const Box &)> apply;
};

const Damage kDamages[] = {
    {"cut inside the moov", false, [](std::vector<uint8_t> *f, const Box &) { f->resize(f->size() - 100); }},
    {"cut inside a header", false,
     [](std::vector<uint8_t> *f, const Box &root) {
         // A few bytes of a next box's header.
         f->resize(root.children.back().offset + root.children.back().size);
         // Three bytes are too few for the 8-byte header of another box.
         f->insert(f->end(), {0, 0, 0});
     }},
    {"second stts", false,
     [](std::vector<uint8_t> *f, const Box &root) {
         std::vector<const Box *> path;
         ASSERT_TRUE(PathTo(root, "stts", &path));
         const Box *stts = path.back();
         std::vector<uint8_t> copy(f->begin() + static_cast<long>(stts->offset),
                                   f->begin() + static_cast<long>(stts->offset + stts->size));
         // Without the stts itself the path ends at stbl, so the copy becomes its sibling and only
         // the boxes around it grow.
         path.pop_back();
         Insert(f, path, stts->offset + stts->size, copy);
     }},
    {"unknown box under moov", true,
     [](std::vector<uint8_t> *f, const Box &root) {
         std::vector<const Box *> path;
         ASSERT_TRUE(PathTo(root, "mvhd", &path));
         path.pop_back();
         // Eight bytes into moov is just behind its header, in front of the first child. The new
         // box is well formed at 12 bytes, so the reader has to step over it and find the same
         // samples.
         Insert(f, path, path.back()->offset + 8, {0, 0, 0, 12, 'a', 'b', 'c', 'd', 1, 2, 3, 4});
     }},
    {"box size beyond its parent", false,
     [](std::vector<uint8_t> *f, const Box &root) {
         std::vector<const Box *> path;
         ASSERT_TRUE(PathTo(root, "mvhd", &path));
         // The child gets the full size of moov but starts at least 8 bytes into it, so it must
         // run past the end.
         SetBe32(f, path.back()->offset, static_cast<uint32_t>(path[0]->size));
     }},
    {"size below the header", false,
     [](std::vector<uint8_t> *f, const Box &root) {
         std::vector<const Box *> path;
         ASSERT_TRUE(PathTo(root, "tkhd", &path));
         SetBe32(f, path.back()->offset, 7);
     }},
    {"mdhd version 2", false,
     [](std::vector<uint8_t> *f, const Box &root) {
         std::vector<const Box *> path;
         ASSERT_TRUE(PathTo(root, "mdhd", &path));
         (*f)[path.back()->offset + 8] = 2;
     }},
    {"ftyp with nine brands", false,
     [](std::vector<uint8_t> *f, const Box &root) {
         const Box &ftyp = root.children[0];
         std::vector<uint8_t> brands;
         for (int i = 0; i < 9; i++)
             brands.insert(brands.end(), {'i', 's', 'o', static_cast<uint8_t>('0' + i)});
         // The box size is 16 + 9 * 4 = 52, which fits one byte.
         std::vector<uint8_t> box = {
             0, 0, 0, static_cast<uint8_t>(16 + brands.size()), 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0,
             0, 2, 0};
         box.insert(box.end(), brands.begin(), brands.end());
         // Changing the length of ftyp moves the sample data away from its recorded offsets, which
         // does not matter here because the file must be refused on opening.
         f->erase(f->begin(), f->begin() + static_cast<long>(ftyp.size));
         f->insert(f->begin(), box.begin(), box.end());
     }},
    {"stz2 field size 5", false,
     [](std::vector<uint8_t> *f, const Box &root) {
         std::vector<const Box *> path;
         ASSERT_TRUE(PathTo(root, "stsz", &path));
         size_t at = path.back()->offset;
         // Both boxes keep the sample count at the same place, so changing the type and one byte
         // is enough. Byte 15 is the field size in stz2, where only 4, 8 and 16 are defined.
         memcpy(f->data() + at + 4, "stz2", 4);
         (*f)[at + 15] = 5;
     }},
    {"chunk table naming a missing chunk", false,
     [](std::vector<uint8_t> *f, const Box &root) {
         std::vector<const Box *> path;
         ASSERT_TRUE(PathTo(root, "stsc", &path));
         SetBe32(f, path.back()->offset + 16, 100000);  // first_chunk of the first run
     }},
};

void PrintTo(const Damage &d, std::ostream *os) {
    *os << d.name;
}

class DamagedFileTest : public ::testing::TestWithParam<Damage> {};

// The damage goes into a copy, so the original can serve as the reference for the one case that
// must open. There the sample lists have to be equal in size, time and key flag.
TEST_P(DamagedFileTest, OpensOnlyWhenTheDamageIsHarmless) {
    const std::string &path = isomtest::Files::Path(isomtest::kFiles[0]);
    MemFile original{fmp4test::ReadBytes(path)};
    std::vector<std::string> errors;
    Box root = fmp4test::WalkFile(original.bytes, &errors);
    // Several damages make moov longer. With moov in front of the sample data, that would shift
    // every sample away from its recorded offset.
    ASSERT_EQ(fmp4test::TopLevelTypes(root).back(), "moov");

    MemFile damaged{original.bytes};
    GetParam().apply(&damaged.bytes, root);
    Reader reader = Open(&damaged);
    ASSERT_EQ(reader != nullptr, GetParam().opens);
    if (reader) {
        Reader intact = Open(&original);
        ASSERT_TRUE(intact);
        EXPECT_EQ(ReadAll(reader.get()), ReadAll(intact.get()));
    }
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedFileTest, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage> &i) {
                             std::string n = i.param.name;
                             // Test names may hold only letters, digits and underscores, so
                             // "second stts" becomes second_stts. The cast is needed because
                             // isalnum is undefined for negative char values.
                             for (char &c : n)
                                 c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return n;
                         });

// Too small a buffer must be reported before the callback runs and without moving on, so that the
// caller can retry with a larger one.
TEST(ReaderTest, SmallBufferConsumesNothingAndMissingReadRefusesToOpen) {
    const std::string &path = isomtest::Files::Path(isomtest::kFiles[0]);
    MemFile file{fmp4test::ReadBytes(path)};
    Reader reader = Open(&file);
    ASSERT_TRUE(reader);
    uint8_t tiny[4];
    int calls = 0;
    auto count = [](void *p, uint32_t, const void *, size_t, int64_t, int64_t, int) {
        ++*static_cast<int *>(p);
    };
    EXPECT_EQ(isom_reader_read(reader.get(), tiny, sizeof tiny, count, &calls), ISOM_READER_ESMALL);
    EXPECT_EQ(calls, 0);
    // The same reader is used again on purpose: had the failed call skipped a sample, this list
    // would be one short.
    std::map<int, std::vector<Sample>> all = ReadAll(reader.get());
    EXPECT_EQ(all, isomtest::ProbePackets(path));  // the first sample is still delivered

    // Changes a copy of the table, since kMemIo is shared by the other tests.
    isom_io no_read = kMemIo;
    no_read.read = nullptr;
    EXPECT_EQ(isom_index_build(&no_read, &file), nullptr);
}

}  // namespace
