// Sparse image expansion. The walk goes chunk by chunk by each chunk's
// total_sz, so body bytes are never taken for chunk headers; raw data is
// copied in blocks and don't-care runs become holes of the output.
#include "tailorix/sparse.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include <QFile>

#include "win32/win32.h"

namespace {

constexpr std::uint16_t kChunkRaw = 0xCAC1;
constexpr std::uint16_t kChunkFill = 0xCAC2;
constexpr std::uint16_t kChunkDontCare = 0xCAC3;
// The file header is skipped by this fixed size; its fields are not read.
constexpr std::int64_t kFileHeaderSize = 28;
constexpr std::int64_t kChunkHeaderSize = 12;
constexpr std::size_t kBufferSize = 1 << 16;

// Put together byte by byte, so the result does not depend on the host's byte order or on
// alignment.
std::uint32_t le32(const unsigned char *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void say(const char *text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// The host file of a path given in the local code page.
QByteArray hostPath(const char *path) {
    const auto host = win32::resolvePath(win32::fromAcp(QByteArray(path)));
    return host ? QFile::encodeName(*host) : QByteArray();
}

// Opens with the e flag, "wb" becoming "wbe", so programs started meanwhile do not inherit the
// file. An empty path sets errno, because the caller prints the reason from it.
std::FILE *openCloexec(const QByteArray &path, const char *mode) {
    if (path.isEmpty()) {
        errno = ENOENT;
        return nullptr;
    }
    std::string m(mode);
    m += 'e';
    return std::fopen(path.constData(), m.c_str());
}

}  // namespace

// Resets the object and opens both files. There is no return value: a failure is printed and
// leaves opened_ false, which makes expand return false. An existing output file is emptied here.
void SparseImageExpander::open(const char *inputPath, const char *outputPath, ProgressCallback progress,
                               CompletionCallback completion) {
    close();
    currentWord_ = chunkSize_ = totalSize_ = 0;
    opened_ = false;
    progress_ = nullptr;
    completion_ = nullptr;
    inputLength_ = position_ = outputLength_ = 0;
    if (!inputPath || !outputPath || !*inputPath || !*outputPath) {
        say("source or destination file name error");
        return;
    }
    input_ = openCloexec(hostPath(inputPath), "rb");
    if (!input_) {
        std::printf("can not open file %s\n", inputPath);
        std::fflush(stdout);
        return;
    }
    output_ = openCloexec(hostPath(outputPath), "wb");
    if (!output_) {
        // Saved first, because printf may change errno.
        const int err = errno;
        std::printf("can not create file %s %s\n", outputPath, std::strerror(err));
        std::fflush(stdout);
        std::fclose(input_);
        input_ = nullptr;
        return;
    }
    opened_ = true;
    progress_ = progress;
    completion_ = completion;
    fseeko(input_, 0, SEEK_END);
    inputLength_ = ftello(input_);
    if (inputLength_ < 0) {
        inputLength_ = 0;
    }
    std::rewind(input_);
    buffer_.assign(kBufferSize, 0);
}

// May be called at any time and more than once, since closed files are set to null.
void SparseImageExpander::close() {
    if (input_) {
        std::fclose(input_);
        input_ = nullptr;
    }
    buffer_.clear();
    buffer_.shrink_to_fit();
    if (output_) {
        std::fclose(output_);
        output_ = nullptr;
    }
}

// Not reset by open, so a limit set beforehand holds for later images too.
void SparseImageExpander::setOutputLimit(std::uint64_t bytes) {
    outputLimit_ = bytes;
}

void SparseImageExpander::reportProgress() {
    if (!progress_) {
        return;
    }
    // The callback takes ints: large images are reported in KiB.
    std::int64_t pos = position_;
    std::int64_t len = inputLength_;
    // Both figures shrink together, which keeps their ratio: a 5 GiB input has a length of
    // 5368709120 and is reported as 5242880.
    while (len > INT_MAX) {
        pos >>= 10;
        len >>= 10;
    }
    progress_(static_cast<int>(pos), static_cast<int>(len));
}

// Reads all of count or fails. position_ never exceeds inputLength_, so the subtraction cannot go
// negative and wrap.
bool SparseImageExpander::readBytes(void *to, std::uint64_t count) {
    if (count > static_cast<std::uint64_t>(inputLength_ - position_)) {
        return false;
    }
    if (std::fread(to, 1, count, input_) != count) {
        return false;
    }
    position_ += static_cast<std::int64_t>(count);
    return true;
}

bool SparseImageExpander::skipBytes(std::uint64_t count) {
    // Checked here because fseeko itself would accept a position beyond the end of the file.
    if (count > static_cast<std::uint64_t>(inputLength_ - position_)) {
        return false;
    }
    position_ += static_cast<std::int64_t>(count);
    return fseeko(input_, position_, SEEK_SET) == 0;
}

// Counts the bytes towards outputLength_ before they are written. Testing count against the limit
// first keeps outputLimit_ - count from wrapping, and no sum is formed that could overflow.
bool SparseImageExpander::reserveOutput(std::uint64_t count) {
    if (count > outputLimit_ || static_cast<std::uint64_t>(outputLength_) > outputLimit_ - count) {
        writeFailed_ = true;
        say("sparse image expands beyond the output limit");
        return false;
    }
    outputLength_ += static_cast<std::int64_t>(count);
    return true;
}

// Copies a raw chunk. If the input ends early, what is there is still written: with 8192 bytes
// asked for and 5000 left, 5000 are copied and the result is Truncated.
SparseImageExpander::Step SparseImageExpander::copyBytes(std::uint64_t count) {
    const std::uint64_t left = static_cast<std::uint64_t>(inputLength_ - position_);
    const bool whole = count <= left;
    std::uint64_t todo = whole ? count : left;
    if (!reserveOutput(todo)) {
        return Step::Failed;
    }
    while (todo > 0) {
        const std::size_t n = todo < buffer_.size() ? static_cast<std::size_t>(todo) : buffer_.size();
        if (std::fread(buffer_.data(), 1, n, input_) != n) {
            return Step::Truncated;
        }
        position_ += static_cast<std::int64_t>(n);
        if (std::fwrite(buffer_.data(), 1, n, output_) != n) {
            writeFailed_ = true;
            return Step::Failed;
        }
        todo -= n;
        reportProgress();
    }
    return whole ? Step::Done : Step::Truncated;
}

// The block count has 32 bits but is multiplied in 64, so a large chunk does not wrap before the
// limit is checked.
SparseImageExpander::Step SparseImageExpander::writeRepeated(std::uint32_t word, std::uint64_t blocks) {
    const std::uint64_t bytes = blocks * kBlockSize;
    if (!reserveOutput(bytes)) {
        return Step::Failed;
    }
    // A fill chunk whose value is 0 comes this way as well and takes no data blocks. reserveOutput
    // has already moved outputLength_ past the run, so the seek goes to its end.
    if (word == 0) {
        // A hole: the output is cut to its length at the end.
        if (fseeko(output_, outputLength_, SEEK_SET) != 0) {
            writeFailed_ = true;
            return Step::Failed;
        }
        return Step::Done;
    }
    unsigned char *b = buffer_.data();
    // The buffer size is a multiple of 4, so the pattern fills it exactly and carries on without a
    // break from one write to the next.
    for (std::size_t i = 0; i < buffer_.size(); i += 4) {
        std::memcpy(b + i, &word, 4);  // the bytes as the image holds them
    }
    std::uint64_t todo = bytes;
    while (todo > 0) {
        const std::size_t n = todo < buffer_.size() ? static_cast<std::size_t>(todo) : buffer_.size();
        if (std::fwrite(b, 1, n, output_) != n) {
            writeFailed_ = true;
            return Step::Failed;
        }
        todo -= n;
    }
    return Step::Done;
}

// Needs a successful open before each run, because it closes the output at the end. Returns true
// only if the whole input was walked and the output was written and closed without error.
bool SparseImageExpander::expand() {
    if (!opened_) {
        return false;
    }
    writeFailed_ = false;
    bool truncated = false;
    unsigned char header[kChunkHeaderSize];
    if (!skipBytes(kFileHeaderSize)) {
        truncated = true;
    }
    while (!truncated && !writeFailed_) {
        // Ending exactly between two chunks is the normal way out; the chunk count in the file
        // header plays no part.
        if (position_ >= inputLength_) {
            say("file is end");
            break;
        }
        if (!readBytes(header, kChunkHeaderSize)) {
            truncated = true;
            break;
        }
        currentWord_ = le32(header);
        chunkSize_ = le32(header + 4);
        totalSize_ = le32(header + 8);
        const std::uint16_t type = static_cast<std::uint16_t>(currentWord_ & 0xFFFF);
        const bool reservedClear = (currentWord_ >> 16) == 0;
        // A total_sz of 4108 gives a body of 4096 bytes. A value of 12 or less gives 0, and as the
        // header has been read by then, every round moves forward and the loop ends.
        const std::uint64_t body = totalSize_ > kChunkHeaderSize ? totalSize_ - kChunkHeaderSize : 0;
        Step step = Step::Done;
        if (reservedClear && type == kChunkRaw) {
            step = copyBytes(body);
        } else if (reservedClear && type == kChunkDontCare) {
            // The length of the hole comes from the block count, not from the body, which is
            // normally empty but is skipped if present.
            step = skipBytes(body) ? writeRepeated(0, chunkSize_) : Step::Truncated;
        } else if (reservedClear && type == kChunkFill && body >= 4) {
            unsigned char value[4];
            // The fill value takes the first 4 bytes of the body; the rest is skipped so that the
            // next header is found where total_sz puts it.
            if (!readBytes(value, 4) || !skipBytes(body - 4)) {
                step = Step::Truncated;
            } else {
                std::uint32_t word;
                std::memcpy(&word, value, 4);
                step = writeRepeated(word, chunkSize_);
            }
        } else {
            // CRC32 and chunk types the tool does not know carry nothing to expand.
            step = skipBytes(body) ? Step::Done : Step::Truncated;
        }
        // Failed needs no branch here: the places that return it have set writeFailed_, which ends
        // the loop.
        if (step == Step::Truncated) {
            truncated = true;
        }
        reportProgress();
    }
    bool ok = !truncated && !writeFailed_;
    if (truncated) {
        say("truncated sparse image");
    }
    if (ok) {
        std::printf("convert complete length:%lld\n", static_cast<long long>(position_));
        std::fflush(stdout);
    }
    // Trailing holes give the output its length.
    if (std::fflush(output_) != 0) {
        ok = false;
    } else if (ftruncate(fileno(output_), outputLength_) != 0 && ok) {
        // Some targets, such as devices, cannot be cut to a length. The failure is passed over for
        // these, but for a regular file it makes the result false.
        struct stat st;
        ok = fstat(fileno(output_), &st) == 0 && !S_ISREG(st.st_mode);
    }
    if (ok && completion_) {
        completion_();
    }
    // Checked because an error in writing buffered data may first show up on closing.
    if (std::fclose(output_) != 0) {
        ok = false;
    }
    // Keeps a later close from closing the same file again.
    output_ = nullptr;
    return ok;
}
