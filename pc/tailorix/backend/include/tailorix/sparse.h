// Expands an Android sparse image (28-byte file header, then chunks of a
// 12-byte header and a body) into the raw image it describes, before the
// extractor reads the partition's tree. Messages go to standard output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

class SparseImageExpander {
public:
    using ProgressCallback = int (*)(int position, int length);
    using CompletionCallback = void (*)();

    SparseImageExpander() = default;
    ~SparseImageExpander() { close(); }
    SparseImageExpander(const SparseImageExpander &) = delete;
    SparseImageExpander &operator=(const SparseImageExpander &) = delete;

    // Paths in the local code page, Windows or host form. Success shows in
    // expand() answering true.
    void open(const char *inputPath, const char *outputPath, ProgressCallback progress,
              CompletionCallback completion);
    // True when the whole image was written; false when open failed or the
    // image ends inside a chunk ("truncated sparse image").
    bool expand();
    void close();
    // Bounds the raw image's size (a hostile header can declare terabytes);
    // unlimited unless set.
    void setOutputLimit(std::uint64_t bytes);

private:
    enum class Step { Done, Truncated, Failed };
    static constexpr std::uint32_t kBlockSize = 4096;

    bool readBytes(void *to, std::uint64_t count);
    bool skipBytes(std::uint64_t count);
    bool reserveOutput(std::uint64_t count);
    Step copyBytes(std::uint64_t count);
    Step writeRepeated(std::uint32_t word, std::uint64_t blocks);
    void reportProgress();

    std::uint32_t currentWord_ = 0;
    std::uint32_t chunkSize_ = 0;
    std::uint32_t totalSize_ = 0;
    bool opened_ = false;
    ProgressCallback progress_ = nullptr;
    CompletionCallback completion_ = nullptr;
    std::FILE *input_ = nullptr;
    std::FILE *output_ = nullptr;
    std::int64_t inputLength_ = 0;
    std::int64_t position_ = 0;
    std::int64_t outputLength_ = 0;
    std::vector<unsigned char> buffer_;
    std::uint64_t outputLimit_ = UINT64_MAX;
    bool writeFailed_ = false;
};
