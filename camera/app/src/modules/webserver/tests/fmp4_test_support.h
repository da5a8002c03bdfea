// Helpers of the MP4 module's tests and benchmark: an in-memory I/O table, a
// box walker that checks every box size against the bytes it spans, big-endian
// readers and a way to run the ffmpeg tools.
#pragma once

#include "fmp4/isom-io.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace fmp4test {

// Output that keeps every byte, honours seek and tell, and can be told to
// fail from the n-th write on.
struct MemIo {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    int writes = 0;
    int seeks = 0;
    int fail_from_write = -1;  // -1: never

    static int Write(void *param, const void *data, uint64_t n) {
        MemIo *m = static_cast<MemIo *>(param);
        if (m->fail_from_write >= 0 && m->writes >= m->fail_from_write)
            return -5;
        m->writes++;
        const uint8_t *p = static_cast<const uint8_t *>(data);
        if (m->pos == m->bytes.size()) {
            m->bytes.insert(m->bytes.end(), p, p + n);  // appending: no zero fill first
            m->pos += n;
            return 0;
        }
        if (m->pos + n > m->bytes.size())
            m->bytes.resize(m->pos + n);
        memcpy(m->bytes.data() + m->pos, data, n);
        m->pos += n;
        return 0;
    }
    static int Seek(void *param, int64_t offset) {
        MemIo *m = static_cast<MemIo *>(param);
        if (offset < 0 || static_cast<uint64_t>(offset) > m->bytes.size())
            return -22;
        m->seeks++;
        m->pos = static_cast<size_t>(offset);
        return 0;
    }
    static int64_t Tell(void *param) { return static_cast<int64_t>(static_cast<MemIo *>(param)->pos); }

    isom_io io() const { return isom_io{nullptr, Write, Seek, Tell}; }
    // Drops what was written so far (as the live view does after each send).
    std::vector<uint8_t> Take() {
        std::vector<uint8_t> out;
        out.swap(bytes);
        pos = 0;
        return out;
    }
};

// NAL units behind start codes of the given length (3 or 4).
inline std::vector<uint8_t> AnnexB(const std::vector<std::vector<uint8_t>> &units, size_t start_code = 4) {
    std::vector<uint8_t> out;
    for (const std::vector<uint8_t> &u : units) {
        out.insert(out.end(), start_code - 1, 0);
        out.push_back(1);
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

inline uint32_t Rb16(const uint8_t *p) {
    return static_cast<uint32_t>(p[0] << 8 | p[1]);
}
inline uint32_t Rb32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
inline uint64_t Rb64(const uint8_t *p) {
    return static_cast<uint64_t>(Rb32(p)) << 32 | Rb32(p + 4);
}
inline std::string Fourcc(uint32_t t) {
    return std::string{static_cast<char>(t >> 24), static_cast<char>(t >> 16), static_cast<char>(t >> 8),
                       static_cast<char>(t)};
}

struct Box {
    std::string type;
    size_t offset = 0;  // of the size field
    size_t size = 0;
    std::vector<Box> children;

    const uint8_t *at(const std::vector<uint8_t> &file, size_t off = 0) const {
        return file.data() + offset + off;
    }
    // The first descendant of the given type, depth first.
    const Box *Find(const std::string &t) const {
        for (const Box &c : children) {
            if (c.type == t)
                return &c;
            if (const Box *b = c.Find(t))
                return b;
        }
        return nullptr;
    }
    std::vector<const Box *> All(const std::string &t) const {
        std::vector<const Box *> out;
        Collect(t, &out);
        return out;
    }
    void Collect(const std::string &t, std::vector<const Box *> *out) const {
        for (const Box &c : children) {
            if (c.type == t)
                out->push_back(&c);
            c.Collect(t, out);
        }
    }
};

// Where the children of a box begin (bytes from its start), or 0 for a leaf.
inline size_t ChildrenStart(const std::string &type) {
    static const char *containers[] = {"moov", "trak", "mdia", "minf", "dinf", "stbl",
                                       "mvex", "moof", "traf", "edts", "mfra", "udta"};
    for (const char *c : containers) {
        if (type == c)
            return 8;
    }
    if (type == "stsd" || type == "dref")
        return 16;  // full box header and entry count
    if (type == "avc1" || type == "hvc1" || type == "mp4v")
        return 86;
    if (type == "mp4a")
        return 36;
    return 0;
}

// Parses [begin, end) as a sequence of boxes. Every size must be at least the
// header, lie inside the parent, and the children must fill the parent's
// payload exactly; each violation is added to errors.
inline std::vector<Box> WalkBoxes(const std::vector<uint8_t> &file, size_t begin, size_t end,
                                  std::vector<std::string> *errors, const std::string &parent = "file") {
    std::vector<Box> boxes;
    size_t p = begin;
    while (p < end) {
        if (end - p < 8) {
            errors->push_back(parent + ": " + std::to_string(end - p) + " stray bytes at " +
                              std::to_string(p));
            break;
        }
        Box b;
        b.offset = p;
        b.size = Rb32(file.data() + p);
        b.type = Fourcc(Rb32(file.data() + p + 4));
        if (b.size < 8 || b.size > end - p) {
            errors->push_back(parent + "/" + b.type + " at " + std::to_string(p) + ": size " +
                              std::to_string(b.size) + " but " + std::to_string(end - p) + " bytes left");
            break;
        }
        size_t start = ChildrenStart(b.type);
        if (start > 0) {
            if (start > b.size) {
                errors->push_back(parent + "/" + b.type + ": shorter than its header");
            } else {
                b.children = WalkBoxes(file, p + start, p + b.size, errors, parent + "/" + b.type);
                if (b.type == "stsd" || b.type == "dref") {
                    uint32_t count = Rb32(file.data() + p + 12);
                    if (count != b.children.size()) {
                        errors->push_back(parent + "/" + b.type + ": entry count " + std::to_string(count) +
                                          " but " + std::to_string(b.children.size()) + " entries");
                    }
                }
            }
        }
        boxes.push_back(b);
        p += b.size;
    }
    return boxes;
}

inline Box WalkFile(const std::vector<uint8_t> &file, std::vector<std::string> *errors) {
    Box root;
    root.type = "file";
    root.size = file.size();
    root.children = WalkBoxes(file, 0, file.size(), errors);
    return root;
}

inline std::vector<std::string> TopLevelTypes(const Box &root) {
    std::vector<std::string> t;
    for (const Box &b : root.children)
        t.push_back(b.type);
    return t;
}

// Runs a shell command and returns its standard output; *status gets the exit status.
inline std::string RunCapture(const std::string &cmd, int *status = nullptr) {
    std::string out;
    FILE *f = popen(cmd.c_str(), "r");
    if (f == nullptr) {
        if (status)
            *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    int rc = pclose(f);
    if (status)
        *status = rc;
    return out;
}

inline std::vector<uint8_t> ReadBytes(const std::string &path) {
    std::vector<uint8_t> data;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return data;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        data.insert(data.end(), buf, buf + n);
    fclose(f);
    return data;
}

inline bool WriteBytes(const std::string &path, const std::vector<uint8_t> &data) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}

}  // namespace fmp4test
