// Host tool over the MP4 module's reader and whole-file writer:
//   isom-tool list FILE                 one line per sample in delivery order:
//                                       "track dts pts bytes key" (times in ms)
//   isom-tool info FILE                 one line per track description
//   isom-tool seek FILE MS              the time sought to and the next sample of each track
//   isom-tool remux IN OUT [--faststart]
//                                       every track's samples and descriptions
//                                       through the reader into the writer
#include "fmp4/isom-reader.h"
#include "fmp4/isom-writer.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace {

// Lists, describes, seeks and remuxes MP4 files, with the reader and the writer doing their I/O
// through four stdio callbacks. main picks a command from the argument count and name. Each
// command opens an Input, which builds the reader's index, then asks for track descriptions,
// drains the samples through ForEachSample, or both. Seek has to move the reader before draining,
// and Copy has to register tracks with the writer before it puts samples, because a sample carries
// only the reader's track ID. The exit status is 0 for success, 1 for a failed open, read or
// write, and 2 for bad usage.
int FileRead(void *p, void *data, uint64_t bytes) {
    // With an item size of 1, fread returns a byte count, so a short read at end of file becomes
    // -EIO and a request for 0 bytes succeeds.
    return fread(data, 1, bytes, static_cast<FILE *>(p)) == bytes ? 0 : -EIO;
}
int FileWrite(void *p, const void *data, uint64_t bytes) {
    return fwrite(data, 1, bytes, static_cast<FILE *>(p)) == bytes ? 0 : -EIO;
}
int FileSeek(void *p, int64_t offset) {
    return fseeko(static_cast<FILE *>(p), static_cast<off_t>(offset), SEEK_SET) == 0 ? 0 : -EIO;
}
int64_t FileTell(void *p) {
    // A failed ftello passes through as -1, not as -EIO like the other callbacks.
    return static_cast<int64_t>(ftello(static_cast<FILE *>(p)));
}
// The initialisers are positional and must follow the field order of isom_io. The FILE is handed
// over separately, so one table serves both input and output.
const isom_io kFileIo = {FileRead, FileWrite, FileSeek, FileTell};

// Owns the FILE and the reader built over it, and frees the reader first because it holds the FILE
// as its I/O parameter. Pass it by reference: a copy would release the same pair twice.
struct Input {
    FILE *file = nullptr;
    isom_reader_t *reader = nullptr;
    ~Input() {
        isom_reader_free(reader);
        if (file != nullptr)
            fclose(file);
    }
    // Call once per object. After a failure the destructor closes whatever was opened, so callers
    // can simply return.
    bool Open(const char *path) {
        file = fopen(path, "rb");
        if (file == nullptr) {
            fprintf(stderr, "isom-tool: cannot open %s: %s\n", path, strerror(errno));
            return false;
        }
        reader = isom_index_build(&kFileIo, file);
        if (reader == nullptr) {
            fprintf(stderr, "isom-tool: %s: not a readable MP4 file\n", path);
            return false;
        }
        return true;
    }
};

// Reads every sample, growing the buffer when a sample does not fit.
template <typename F>
int ForEachSample(isom_reader_t *reader, F each) {
    std::vector<uint8_t> buffer(1 << 20);
    // A lambda without captures converts to the plain function pointer the reader takes; the
    // caller's functor travels through param instead.
    auto onread = [](void *param, uint32_t track, const void *data, size_t bytes, int64_t pts, int64_t dts,
                     int flags) { (*static_cast<F *>(param))(track, data, bytes, pts, dts, flags); };
    for (;;) {
        int r = isom_reader_read(reader, buffer.data(), buffer.size(), onread, &each);
        if (r == 1)
            continue;
        if (r == 0)
            return 0;
        // Doubles from 1 MiB and asks again: a 3 MiB sample passes at 4 MiB. Once the buffer has
        // reached 1 GiB, the same result is reported as a failed read.
        if (r == ISOM_READER_ESMALL && buffer.size() < (1u << 30)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        fprintf(stderr, "isom-tool: read failed (%d)\n", r);
        return 1;
    }
}

int List(const char *path) {
    Input in;
    if (!in.Open(path))
        return 1;
    return ForEachSample(in.reader,
                         [](uint32_t track, const void *, size_t bytes, int64_t pts, int64_t dts, int flags) {
                             printf("%u %" PRId64 " %" PRId64 " %zu %d\n", track, dts, pts, bytes, flags & 1);
                         });
}

int Info(const char *path) {
    Input in;
    if (!in.Open(path))
        return 1;
    isom_reader_trackinfo_t info{};
    info.onvideo = [](void *, uint32_t track, uint8_t object, int width, int height, const void *,
                      size_t bytes) {
        printf("%u video 0x%02x %dx%d config %zu\n", track, object, width, height, bytes);
    };
    info.onaudio = [](void *, uint32_t track, uint8_t object, int channels, int bits, int rate, const void *,
                      size_t bytes) {
        printf("%u audio 0x%02x channels %d bits %d rate %d config %zu\n", track, object, channels, bits,
               rate, bytes);
    };
    info.onsubtitle = [](void *, uint32_t track, uint8_t object, const void *, size_t bytes) {
        printf("%u subtitle 0x%02x config %zu\n", track, object, bytes);
    };
    isom_reader_track_info(in.reader, &info, nullptr);
    printf("duration %" PRIu64 "\n", isom_reader_duration(in.reader));
    return 0;
}

int Seek(const char *path, const char *ms) {
    Input in;
    if (!in.Open(path))
        return 1;
    // Parsing stops at the first character that is not a digit, so "1500ms" gives 1500 and text
    // without a number gives 0.
    int64_t t = strtoll(ms, nullptr, 10);
    // t goes in as the requested time and is printed afterwards as the reader left it.
    isom_stss_seek(in.reader, &t);
    printf("sought %" PRId64 "\n", t);
    // The first sample each track delivers from there.
    std::map<uint32_t, bool> seen;
    // The callback cannot end the loop, so the rest of the file is still read after every track
    // has printed its line.
    return ForEachSample(in.reader,
                         [&](uint32_t track, const void *, size_t, int64_t pts, int64_t dts, int flags) {
                             if (!seen[track]) {
                                 seen[track] = true;
                                 printf("%u %" PRId64 " %" PRId64 " %d\n", track, dts, pts, flags & 1);
                             }
                         });
}

// Reaches the description callbacks through their void pointer. It does not own the writer; Copy
// destroys it.
struct Remux {
    isom_writer_t *writer;
    std::map<uint32_t, int> tracks;  // reader track ID to writer index
};

int Copy(const char *from, const char *to, bool faststart) {
    Input in;
    if (!in.Open(from))
        return 1;
    // Opened only after the input has proved readable, so a bad input leaves an existing output
    // untouched. The mode allows reading too, as kFileIo offers the writer both directions.
    FILE *out = fopen(to, "w+b");
    if (out == nullptr) {
        fprintf(stderr, "isom-tool: cannot create %s: %s\n", to, strerror(errno));
        return 1;
    }
    Remux m{isom_writer_create(&kFileIo, out, faststart ? ISOM_WRITER_FASTSTART : 0), {}};
    if (m.writer == nullptr) {
        fclose(out);
        return 1;
    }
    isom_reader_trackinfo_t info{};
    info.onvideo = [](void *p, uint32_t track, uint8_t object, int width, int height, const void *extra,
                      size_t bytes) {
        Remux *m = static_cast<Remux *>(p);
        // A negative index means the writer did not take the track. It then gets no map entry, and
        // the copy loop passes over its samples.
        int i = isom_writer_add_video(m->writer, object, width, height, extra, bytes);
        if (i >= 0)
            m->tracks[track] = i;
    };
    info.onaudio = [](void *p, uint32_t track, uint8_t object, int channels, int bits, int rate,
                      const void *extra, size_t bytes) {
        Remux *m = static_cast<Remux *>(p);
        int i = isom_writer_add_audio(m->writer, object, channels, bits, rate, extra, bytes);
        if (i >= 0)
            m->tracks[track] = i;
    };
    info.onsubtitle = [](void *p, uint32_t track, uint8_t object, const void *extra, size_t bytes) {
        Remux *m = static_cast<Remux *>(p);
        int i = isom_writer_add_subtitle(m->writer, object, extra, bytes);
        if (i >= 0)
            m->tracks[track] = i;
    };
    isom_reader_track_info(in.reader, &info, &m);
    int failed = 0;
    // A failed put sets a flag but does not stop the loop; the flag decides the exit status after
    // the output is closed.
    int rc = ForEachSample(in.reader, [&](uint32_t track, const void *data, size_t bytes, int64_t pts,
                                          int64_t dts, int flags) {
        auto it = m.tracks.find(track);
        if (it != m.tracks.end() && isom_writer_put(m.writer, it->second, data, bytes, pts, dts, flags) != 0)
            failed = 1;
    });
    // The writer does its I/O through out, so it must be gone before fclose.
    isom_writer_destroy(m.writer);
    // fclose flushes what stdio still buffers, so a full disk may show only here.
    if (fclose(out) != 0 || failed) {
        fprintf(stderr, "isom-tool: writing %s failed\n", to);
        return 1;
    }
    return rc;
}

int Usage() {
    fprintf(stderr,
            "usage: isom-tool list FILE\n"
            "       isom-tool info FILE\n"
            "       isom-tool seek FILE MS\n"
            "       isom-tool remux IN OUT [--faststart]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "list") == 0)
        return List(argv[2]);
    if (argc == 3 && strcmp(argv[1], "info") == 0)
        return Info(argv[2]);
    if (argc == 4 && strcmp(argv[1], "seek") == 0)
        return Seek(argv[2], argv[3]);
    if ((argc == 4 || argc == 5) && strcmp(argv[1], "remux") == 0) {
        if (argc == 5 && strcmp(argv[4], "--faststart") != 0)
            return Usage();
        // Any other fifth argument was turned away above, so the count alone now means
        // --faststart.
        return Copy(argv[2], argv[3], argc == 5);
    }
    return Usage();
}
