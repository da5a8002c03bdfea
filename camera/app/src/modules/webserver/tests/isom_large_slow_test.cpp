// A whole-file MP4 of more than 4 GiB: the 64-bit mdat header takes the free
// box's place, and fast start moves the moov in front of it (ftyp, moov,
// mdat). The all-zero samples are written as holes of a sparse file.
#include "fmp4/isom-object.h"
#include "fmp4/isom-reader.h"
#include "fmp4/isom-writer.h"

#include "fmp4_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <regex>

namespace {

// A file whose all-zero writes become holes (punched where data was).
struct SparseFile {
    // Opened and closed by the test; the struct does not own it.
    int fd = -1;
    // The only file position: pread and pwrite leave the descriptor's own offset alone.
    uint64_t pos = 0;

    // A short read counts as a failure and leaves pos where it was.
    static int Read(void *p, void *data, uint64_t n) {
        SparseFile *f = static_cast<SparseFile *>(p);
        ssize_t r = pread(f->fd, data, n, static_cast<off_t>(f->pos));
        if (r != static_cast<ssize_t>(n))
            return -5;
        f->pos += n;
        return 0;
    }
    static int Write(void *p, const void *data, uint64_t n) {
        SparseFile *f = static_cast<SparseFile *>(p);
        const uint8_t *d = static_cast<const uint8_t *>(data);
        // Comparing the block with itself shifted by one byte shows that all bytes equal the
        // first, which is zero. The n > 0 test comes first so that d[0] and n - 1 are valid.
        bool zero = n > 0 && d[0] == 0 && memcmp(d, d + 1, n - 1) == 0;
        if (zero) {
            struct stat st;
            if (fstat(f->fd, &st) != 0)
                return -5;
            uint64_t size = static_cast<uint64_t>(st.st_size);
            // The part that overlaps existing data must be punched out, or the old bytes would
            // show through where zeros were written. Punching requires the keep-size flag, so
            // growth is handled separately.
            if (f->pos < size) {
                uint64_t len = std::min<uint64_t>(n, size - f->pos);
                if (fallocate(f->fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(f->pos),
                              static_cast<off_t>(len)) != 0) {
                    return -5;
                }
            }
            // Beyond the old end, growing the file is enough: the new range reads as zeros and
            // takes no data blocks. A write across the end needs both steps.
            if (f->pos + n > size && ftruncate(f->fd, static_cast<off_t>(f->pos + n)) != 0)
                return -5;
        } else if (pwrite(f->fd, data, n, static_cast<off_t>(f->pos)) != static_cast<ssize_t>(n)) {
            return -5;
        }
        f->pos += n;
        return 0;
    }
    static int Seek(void *p, int64_t offset) {
        static_cast<SparseFile *>(p)->pos = static_cast<uint64_t>(offset);
        return 0;
    }
    static int64_t Tell(void *p) { return static_cast<int64_t>(static_cast<SparseFile *>(p)->pos); }
};
const isom_io kSparseIo = {SparseFile::Read, SparseFile::Write, SparseFile::Seek, SparseFile::Tell};

TEST(LargeFileTest, SixtyFourBitMdatWithFastStartGivesFtypMoovMdat) {
    ipctest::TempRoot root;
    std::string path = root.path() + "/large.mp4";
    SparseFile file;
    file.fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(file.fd, 0);

    // 1100 samples of 4 MiB are 4613734400 bytes, above the 4294967296 that a 32-bit size can
    // reach.
    const size_t kZero = 4u << 20;
    const int kZeros = 1100;  // 4.3 GiB
    std::vector<uint8_t> zeros(kZero, 0);
    // Non-zero and different from each other, so the two samples are really stored and cannot be
    // mistaken for each other or for a hole.
    const std::vector<uint8_t> first(1000, 0x11), last(2000, 0x22);
    isom_writer_t *w = isom_writer_create(&kSparseIo, &file, ISOM_WRITER_FASTSTART);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(isom_writer_add_video(w, ISOM_OBJECT_H264, 320, 240, nullptr, 0), 0);
    int64_t t = 0;
    ASSERT_EQ(isom_writer_put(w, 0, first.data(), first.size(), t, t, 1), 0);
    for (int i = 0; i < kZeros; i++) {
        t += 40;
        ASSERT_EQ(isom_writer_put(w, 0, zeros.data(), zeros.size(), t, t, 1), 0);
    }
    t += 40;
    ASSERT_EQ(isom_writer_put(w, 0, last.data(), last.size(), t, t, 1), 0);
    // There is no separate finishing call, so the file is complete only after this.
    isom_writer_destroy(w);

    // The boxes from the top: ftyp, moov, then a 64-bit mdat up to the end.
    struct stat st;
    ASSERT_EQ(fstat(file.fd, &st), 0);
    uint64_t size = static_cast<uint64_t>(st.st_size);
    std::vector<std::string> types;
    uint64_t pos = 0, mdat_size = 0;
    while (pos < size) {
        uint8_t h[16];
        // Reads 16 bytes each time, enough for a header with a 64-bit size.
        ASSERT_EQ(pread(file.fd, h, 16, static_cast<off_t>(pos)), 16);
        uint64_t box = fmp4test::Rb32(h);
        types.push_back(fmp4test::Fourcc(fmp4test::Rb32(h + 4)));
        // A 32-bit size of 1 means that the real size follows the type as 64 bits.
        if (box == 1) {
            box = fmp4test::Rb64(h + 8);
            mdat_size = box;
        }
        // Also keeps the loop going forward: a size of 0 would never end it.
        ASSERT_GE(box, 8u);
        pos += box;
    }
    EXPECT_EQ(pos, size);
    EXPECT_EQ(types, (std::vector<std::string>{"ftyp", "moov", "mdat"}));
    // The 16 is the long mdat header; the rest is exactly the sample data.
    EXPECT_EQ(mdat_size, 16 + first.size() + last.size() + uint64_t{kZero} * kZeros);

    // A second opinion from ffprobe, whose trace names the parent of each box; only those directly
    // under the root are kept.
    std::string trace = fmp4test::RunCapture("ffprobe -v trace '" + path + "' 2>&1");
    std::regex re("type:'(....)' parent:'root'");
    std::vector<std::string> probed;
    for (std::sregex_iterator i(trace.begin(), trace.end(), re), end; i != end; ++i)
        probed.push_back((*i)[1]);
    EXPECT_EQ(probed, (std::vector<std::string>{"ftyp", "moov", "mdat"}));
    // The reader finds the first and the last sample where the move put them.
    file.pos = 0;
    std::unique_ptr<isom_reader_t, void (*)(isom_reader_t *)> reader(isom_index_build(&kSparseIo, &file),
                                                                     isom_reader_free);
    ASSERT_TRUE(reader);
    // Must hold the largest sample, one block of zeros.
    std::vector<uint8_t> buffer(kZero);
    std::vector<uint8_t> got;
    auto keep = [](void *p, uint32_t, const void *data, size_t bytes, int64_t, int64_t, int) {
        const uint8_t *d = static_cast<const uint8_t *>(data);
        static_cast<std::vector<uint8_t> *>(p)->assign(d, d + bytes);
    };
    ASSERT_EQ(isom_reader_read(reader.get(), buffer.data(), buffer.size(), keep, &got), 1);
    EXPECT_EQ(got, first);
    // Every sample is a key frame, so seeking to the last time must leave it unchanged.
    int64_t end = t;
    isom_stss_seek(reader.get(), &end);
    EXPECT_EQ(end, t);
    ASSERT_EQ(isom_reader_read(reader.get(), buffer.data(), buffer.size(), keep, &got), 1);
    EXPECT_EQ(got, last);
    close(file.fd);
}

}  // namespace
