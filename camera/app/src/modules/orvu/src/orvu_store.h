// The file scheme of the analytics stores: a little-endian header (magic,
// record count, store fields) and fixed-size records, oldest first. A save
// rewrites the file in place from offset 0 without truncating it, so readers
// never look past count records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvu_store {

constexpr uint32_t kMagic = 0x00637678;

inline void PutLe32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline uint32_t GetLe32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// One store's file and the texts it logs.
struct Format {
    const char *dir;   // board folder, e.g. "/data/cardb"
    const char *file;  // board path of the file
    size_t headerSize;
    size_t recordSize;
    uint32_t maxCount;
    // Car database: a short record read keeps what was read. Result stores:
    // it discards the file.
    bool shortReadDiscards;
    const char *headErr;   // "read %s ... head error\n"
    const char *magicErr;  // "read %s ... magic:%x is error\n"
    const char *tooLarge;
    const char *created;  // "create ... file %s success\n"
    // Cut the file after the records at each save: the face database's
    // records hold biometric features, which must not outlive their deletion.
    bool truncate = false;
};

using Record = std::vector<uint8_t>;

// Creates the store's folder when it is missing (logged on failure).
void MakeFolder(const Format &f);

// Reads the file. A good file gives true with its header words (magic and
// count included) and the records that keep() accepts, in file order. A
// missing or bad file is removed and replaced by one holding only an empty
// header; the result is then false with header and records empty.
bool Load(const Format &f, std::vector<uint32_t> *header, std::vector<Record> *records,
          const std::function<bool(const Record &)> &keep);

// Rewrites the file in place: header words, then each record. 0 or -1.
int Save(const Format &f, const std::vector<uint32_t> &header, const std::vector<Record> &records);

// Board paths of pictures, through the root prefix.
// True for a picture path inside the store's folder: the only pictures that
// a drop deletes, whatever a damaged file says.
bool InFolder(const char *dir, const char *boardPath);
bool PictureExists(const char *boardPath);
void RemovePicture(const char *boardPath);

// One page of a list kept in id order (oldest first): the entries from id
// `start` on that match, at most `room` of them handed to put(). The page's
// next id follows the last one put. A first page (start 0) counts every
// match for its total; a later page stops at the first match it has no
// room for. Returns the matches counted.
template <typename List, typename Match, typename Put>
int PageInIdOrder(const List &list, uint32_t start, uint32_t room, Match match, Put put, uint32_t *count,
                  uint32_t *nextId) {
    const bool first = start == 0;
    *count = 0;
    *nextId = 0;
    int matched = 0;
    for (const auto &e : list) {
        if (e.u32Id < start || !match(e))
            continue;
        if (*count < room) {
            put(*count, e);
            ++*count;
            *nextId = e.u32Id + 1;
        } else if (!first) {
            break;
        }
        matched++;
    }
    return matched;
}

// A fixed-size text field: copied and cut to size - 1 bytes, zero-filled.
void PutText(uint8_t *dst, size_t size, const char *src);
// The text of a field, which need not be terminated.
std::string GetText(const uint8_t *src, size_t size);

}  // namespace orvu_store
