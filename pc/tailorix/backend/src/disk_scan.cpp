// The disk scan before mounting: the MBR's four entries, the EBR chain of
// an extended partition, and LVM2 physical volumes (label, metadata area
// header, and a scrape of the metadata text).
#include <boost/regex.hpp>
#include <cstring>
#include <map>
#include <set>
#include <algorithm>

#include "tailorix/ext4.h"

namespace {

// Limits the EBR chain. Logical partitions are numbered from 4, so the highest index examined is
// 131.
constexpr int kMaxLogicalPartitions = 128;
// The metadata size is read from the disk and decides a buffer's length, so it is held to 1 MiB
// before anything is allocated.
constexpr std::uint64_t kMaxMetadataBytes = 1u << 20;

// Reads four bytes, lowest first, at any alignment: 78 56 34 12 gives 0x12345678. The casts come
// before the shifts so that a high top byte isn't shifted into the sign bit of an int.
std::uint32_t u32(const unsigned char *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t u64(const unsigned char *p) {
    // The upper half must be widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    return u32(p) | static_cast<std::uint64_t>(u32(p + 4)) << 32;
}

// Finds where an LVM id begins: letters or digits, at least one dash, then more of them. Only the
// match's position is used; idAt takes the length from there.
const char *const kIdPattern = "[a-zA-Z0-9]*-{1,}[a-zA-Z0-9]*";

std::string idAt(const std::string &text, long at) {
    if (at < 0 || static_cast<std::size_t>(at) >= text.size()) {
        return {};
    }
    // An id is written as 32 characters with 6 dashes between its groups, 38 in all. Without the
    // dashes it has the form of the id in the volume's label, so the two can be compared.
    return boost::regex_replace(text.substr(static_cast<std::size_t>(at), 38), boost::regex("(-)"), "");
}

// The decimal number after `key`, searched from `from`; `end` gets where it ends.
std::uint64_t numberAfter(const std::string &text, const char *key, long from, long *end = nullptr) {
    // The searches are chained: regexFindFrom answers -1 for a negative start, so a missing key
    // carries through to the test below. The number is the first run of digits at or after the
    // key's start, even on a later line, so a key with a digit in it would find itself.
    const long k = regexFindFrom(text, key, from);
    const long d = regexFindFrom(text, "[0-9]+", k);
    const long nl = regexFindFrom(text, "\\n", d);
    // The position handed back is that of the number's first digit, or -1 when none was found.
    if (end) {
        *end = d;
    }
    // A zero answer can mean a missing number as well as a written 0; `end` tells them apart.
    if (k < 0 || d < 0) {
        return 0;
    }
    const std::size_t stop = nl < 0 ? text.size() : static_cast<std::size_t>(nl);
    return std::strtoull(text.substr(static_cast<std::size_t>(d), stop - static_cast<std::size_t>(d)).c_str(),
                         nullptr, 10);
}

}  // namespace

// Gives the match's position in the whole text, or -1 for no match, a start outside the text or a
// regex error. Callers feed one result into the next search and rely on -1 passing through.
long regexFindFrom(const std::string &text, const char *pattern, long from) {
    if (from < 0 || static_cast<std::size_t>(from) > text.size()) {
        return -1;
    }
    try {
        // The scrape uses a handful of patterns many times over.
        static std::map<std::string, boost::regex> compiled;
        // The map keeps compiled patterns between calls and has no lock, so scans must not run on
        // two threads at once.
        auto it = compiled.find(pattern);
        if (it == compiled.end()) {
            it = compiled.emplace(pattern, boost::regex(pattern)).first;
        }
        const boost::regex &re = it->second;
        boost::smatch m;
        if (boost::regex_search(text.begin() + from, text.end(), m, re)) {
            // Boost counts the position from the iterator the search began at: a match 3
            // characters past a start of 10 is reported as 13.
            return from + static_cast<long>(m.position(static_cast<boost::smatch::size_type>(0)));
        }
    } catch (const std::exception &) {
        // Boost gives up on pathological matches: no match.
    }
    return -1;
}

// Takes the sector count before the start sector, the reverse of their order in a partition entry.
// The partition is kept only if mounting made it valid; otherwise it is destroyed on return,
// without a message.
void ExtDiskRegistry::mountInto(HANDLE handle, std::uint64_t count, std::uint64_t start,
                                std::uint32_t sectorSize, int disk, int index) {
    auto p = std::make_unique<ExtPartition>();
    p->setDeviceName("/dev/sd", disk, index);
    p->mount(count, start, sectorSize, handle, nullptr);
    if (!p->valid) {
        return;
    }
    partitions.push_back(std::move(p));
    extLog("Linux Partition found on disk %d partition %d\n", disk, index);
}

// Returns 0 once the table has been walked, even if nothing could be mounted. A failed open or a
// short read gives -1, a missing end marker -3, and a negative read result is passed on as it is.
int ExtDiskRegistry::scanPartitionTable(const char *path, int disk) {
    const DiskDevice d = openDiskDevice(path);
    if (d.handle == INVALID_HANDLE_VALUE) {
        return -1;
    }
    std::vector<unsigned char> mbr(d.sectorSize, 0);
    const long long got = readSectors(d.handle, mbr.data(), 0, 1, d.sectorSize);
    if (got < 0) {
        closeDiskDevice(d.handle);
        return static_cast<int>(got);
    }
    // The sector size test also protects the fixed offsets below, which reach up to byte 511.
    if (got < static_cast<long long>(d.sectorSize) || d.sectorSize < 512) {
        extLog("Error Reading the MBR on %s \n", path);
        closeDiskDevice(d.handle);
        return -1;
    }
    if (mbr[510] != 0x55 || mbr[511] != 0xAA) {
        extLog("Partition Table Error on %s\n", path);
        extLog("Invalid End of sector marker");
        closeDiskDevice(d.handle);
        return -3;
    }
    // From here on the handle is kept open rather than closed, because the mounted partitions and
    // the physical volumes found go on using it. Each return above closes it first.
    handles_.push_back(d.handle);
    for (int index = 0; index < 4; ++index) {
        // The four 16-byte entries start at 446, 462, 478 and 494 and end just before the marker
        // at 510. In each, byte 4 is the type, bytes 8 to 11 the first sector and bytes 12 to 15
        // the sector count.
        const unsigned char *e = mbr.data() + 446 + 16 * index;
        const unsigned type = e[4];
        const std::uint32_t first = u32(e + 8);
        const std::uint32_t count = u32(e + 12);
        if (type == 0 && count == 0) {
            continue;
        }
        extLog("index %d ID %X size %Ld \n", index, type, static_cast<long long>(count));
        if (type == 0x83) {
            mountInto(d.handle, count, first, d.sectorSize, disk, index);
        } else if (type == 0x05 || type == 0x0F) {
            // The result isn't used: a broken chain in the extended partition doesn't keep the
            // remaining entries from being examined.
            scanExtendedPartitions(d.handle, first, d.sectorSize, disk);
        } else if (type == 0x8E) {
            extLog("LVM Physical Volume found disk %d partition %d\n", disk, index);
            LvmPhysicalVolumeReader(d.handle, first, *this).scanLabel();
        }
    }
    return 0;
}

// Follows the linked boot records of an extended partition. Returns the index after the last one
// examined, or a negative value when a read fails.
int ExtDiskRegistry::scanExtendedPartitions(HANDLE handle, std::uint64_t extendedStart,
                                            std::uint32_t sectorSize, int disk) {
    std::uint64_t offset = 0;
    // Indexes 0 to 3 belong to the MBR's own entries, whether used or not.
    int index = 4;
    std::set<std::uint64_t> seen;
    std::vector<unsigned char> ebr(sectorSize, 0);
    for (;;) {
        // A chain that comes back to an EBR, or runs on without end, stops.
        if (!seen.insert(offset).second || index - 4 >= kMaxLogicalPartitions) {
            extLog("EBR chain loops or is too long; stopped at index %d\n", index);
            return index;
        }
        const long long got = readSectors(handle, ebr.data(), extendedStart + offset, 1, sectorSize);
        if (got < 0) {
            return static_cast<int>(got);
        }
        if (got < static_cast<long long>(sectorSize) || sectorSize < 512) {
            extLog("Error Reading the EBR \n");
            return -1;
        }
        const unsigned char *first = ebr.data() + 446;
        const unsigned char *next = first + 16;
        extLog("index %d ID %X size %Ld \n", index, first[4], static_cast<long long>(u32(first + 12)));
        // The partition's start counts from its own boot record: with the extended partition at
        // 2048, this record at offset 1000 and a start of 63, it is sector 3111.
        const std::uint64_t at = extendedStart + offset + u32(first + 8);
        if (first[4] == 0x83) {
            mountInto(handle, u32(first + 12), at, sectorSize, disk, index);
        } else if (first[4] == 0x8E) {
            extLog("LVM Physical Volume found disk %d partition %d\n", disk, index);
            LvmPhysicalVolumeReader(handle, at, *this).scanLabel();
        }
        // The link to the next record counts from the start of the extended partition, not from
        // this record, so the offset is replaced and not added to.
        offset = u32(next + 8);
        ++index;
        if (next[4] == 0) {
            return index;
        }
    }
}

// Looks for the label in the first four sectors, follows it to the metadata area and passes the
// text to parseMetadata. The answer is 0 on all paths; what was found shows in the registry.
int LvmPhysicalVolumeReader::scanLabel() {
    unsigned char sector[513] = {};
    bool found = false;
    for (std::uint64_t s = 0; s < 4 && !found; ++s) {
        std::memset(sector, 0, sizeof sector);
        // The loop condition stops the scan at the first label, so `sector` still holds the
        // matching sector afterwards.
        found = readSectors(handle_, sector, startSector_ + s, 1, 512) == 512 &&
                std::memcmp(sector, "LABELONE", 8) == 0;
    }
    if (!found) {
        return 0;
    }
    pvId_.assign(reinterpret_cast<const char *>(sector + 32), 32);
    // This place is fixed: it is where the metadata area's offset lies when the list before it
    // holds one data area and its closing entry.
    const std::uint64_t areaOffset = u64(sector + 104);
    extLog("PV Metadata: %.8s %%UUID=%s offset %d \n", reinterpret_cast<const char *>(sector), pvId_.c_str(),
           static_cast<int>(areaOffset));
    unsigned char header[512] = {};
    if (readSectors(handle_, header, startSector_ + areaOffset / 512, 1, 512) != 512) {
        return 0;
    }
    // `start` is the metadata area's own position and `offset` the text's position within it, both
    // in bytes.
    const std::uint64_t start = u64(header + 24);
    const std::uint64_t offset = u64(header + 40);
    const std::uint64_t size = u64(header + 48);
    if (size == 0 || size > kMaxMetadataBytes) {
        extLog("LVM metadata of %llu bytes skipped\n", static_cast<unsigned long long>(size));
        return 0;
    }
    const std::uint64_t at = startSector_ * 512 + start + offset;
    // A sum that has wrapped round to below `start` can't be a real place on the disk.
    if (at < start) {
        return 0;
    }
    // Rounds up to whole sectors: 1000 bytes need 2.
    const std::uint32_t sectors = static_cast<std::uint32_t>((size + 511) / 512);
    std::vector<unsigned char> buf(static_cast<std::size_t>(sectors) * 512 + 1, 0);
    if (readSectors(handle_, buf.data(), at / 512, sectors, 512) < 0) {
        return 0;
    }
    const std::size_t skip = static_cast<std::size_t>(at % 512);
    std::string text(reinterpret_cast<const char *>(buf.data()), std::min<std::size_t>(size, buf.size() - 1));
    (void)
        skip;  // the text is read from the sector the location falls in, as the label tools write it aligned
    // Cuts at the first zero byte. Without one, find gives npos and the whole text is kept.
    text = text.substr(0, text.find('\0'));
    extLog("\n%s", text.c_str());
    metadata_ = text;
    parseMetadata(metadata_);
    return 0;
}

// Scrapes the text by searching forward for known words instead of parsing its grammar, so the
// results depend on the order in which the fields are written. Returns -1 when there is no logical
// volume section; physical volumes recorded before that stay in the group.
int LvmPhysicalVolumeReader::parseMetadata(const std::string &text) {
    const std::size_t brace = text.find('{');
    const std::string groupName =
        brace == std::string::npos || brace == 0 ? std::string() : text.substr(0, brace - 1);
    const long idPos = regexFindFrom(text, kIdPattern, 0);
    const std::string groupId = idPos > 0 ? idAt(text, idPos) : std::string();
    std::uint32_t sequence = 0;
    if (idPos > 0) {
        // The sequence number is taken from the first digit after the 38 characters of the group's
        // id.
        const long digit = regexFindFrom(text, "[0-9]", idPos + 38);
        if (digit >= 0) {
            sequence = static_cast<std::uint32_t>(
                std::strtoul(text.substr(static_cast<std::size_t>(digit), 4).c_str(), nullptr, 10));
        }
    }
    extLog("Volgroup found seq %d, extent_size %d\n", static_cast<int>(sequence), 0);
    // Volumes of one group carry the same group id, so a later scan adds to the group an earlier
    // one registered.
    LvmVolumeGroup *group = registry_.findVolumeGroup(groupId);
    if (!group) {
        group = registry_.addVolumeGroup(groupId, groupName, sequence, 0);
    }
    long pos = regexFindFrom(text, "physical_volumes", 0);
    if (pos >= 0) {
        for (;;) {
            const long pv = regexFindFrom(text, "pv[0-9\\s\\t]+\\{", pos);
            if (pv <= 0) {
                break;
            }
            const long id = regexFindFrom(text, kIdPattern, pv);
            if (id < 0) {
                break;
            }
            const std::string pvId = idAt(text, id);
            // The three numbers are each searched from the end of the id, so their order among
            // themselves doesn't matter here. Where pe_count's number begins is also where the
            // next round starts.
            const std::uint64_t devSize = numberAfter(text, "dev_size", id + 38);
            const auto peStart = static_cast<std::uint32_t>(numberAfter(text, "pe_start", id + 38));
            long next = -1;
            const auto peCount = static_cast<std::uint32_t>(numberAfter(text, "pe_count", id + 38, &next));
            extLog("Physical Volume found. start %d, count %d, size %Ld\n", static_cast<int>(peStart),
                   static_cast<int>(peCount), static_cast<long long>(devSize));
            bool known = false;
            for (const auto &v : group->physicalVolumes) {
                known = known || v.id == pvId;
            }
            std::string ownId = pvId_;
            ownId.erase(std::remove(ownId.begin(), ownId.end(), '-'), ownId.end());
            // The text lists all volumes of the group, but handle_ and startSector_ belong to the
            // one being scanned. Only the entry with this label's id is recorded; the others are
            // added when their own labels are read.
            if (!known && pvId == ownId) {
                group->physicalVolumes.push_back({devSize, handle_, peStart, peCount, startSector_, pvId});
            }
            // Each round moves on, or the scrape ends.
            if (next <= pv) {
                break;
            }
            pos = next;
        }
    }
    long lv = regexFindFrom(text, "logical_volumes", 0);
    if (lv < 0) {
        return -1;
    }
    const long nl = regexFindFrom(text, "\\n", lv);
    if (nl < 0) {
        return -1;
    }
    // Steps over the line break and the one character after it, so that the section's own brace
    // can't be matched as a volume's.
    pos = nl + 2;
    for (;;) {
        const long m = regexFindFrom(text, "[a-zA-Z_0-9\\s\\t]+\\{", pos);
        if (m <= 0) {
            break;
        }
        const long e = regexFindFrom(text, "[\\s\\t]+\\{", m);
        const std::string own =
            e > m ? text.substr(static_cast<std::size_t>(m), static_cast<std::size_t>(e - m)) : std::string();
        // The pattern lets white space lead the match, so it is trimmed here: "\n\tswap" in the
        // group "vg0" gives "vg0_swap". The min covers an all-blank text, where the search returns
        // npos.
        const std::string trimmed = own.substr(std::min(own.size(), own.find_first_not_of(" \t\n")));
        const std::string name = group->name + "_" + trimmed;
        const long id = regexFindFrom(text, kIdPattern, m);
        if (id < 0) {
            break;
        }
        const std::string lvId = idAt(text, id);
        long after = -1;
        // The count is the first number after "flags": with "flags = []" followed by
        // "segment_count = 2" it is 2.
        const auto segments = static_cast<std::uint32_t>(numberAfter(text, "flags", id + 38, &after));
        LvmLogicalVolume *volume = nullptr;
        for (auto &v : group->logicalVolumes) {
            if (v->id == lvId) {
                volume = v.get();
            }
        }
        if (!volume) {
            auto v = std::make_unique<LvmLogicalVolume>();
            v->id = lvId;
            v->segmentCount = segments;
            v->group = group;
            v->name = name;
            group->logicalVolumes.push_back(std::move(v));
            // The move hands over ownership without moving the volume itself, and the pointer is
            // taken again from the list because `v` is empty now.
            volume = group->logicalVolumes.back().get();
        }
        extLog("Logical Volume found. Name %s, segments %d\n", name.c_str(), static_cast<int>(segments));
        // `after` is -1 when no count was found, so the search then starts just behind the id.
        long at = std::max(after, id + 38);
        // The count comes from the disk, so 1024 caps the rounds whatever it says.
        for (std::uint32_t s = 0; s < segments && s < 1024; ++s) {
            // The digit in the pattern keeps "segment_count" from matching.
            const long seg = regexFindFrom(text, "segment[0-9]+", at);
            if (seg < 0) {
                break;
            }
            // "segment1" is 8 characters long, so the following searches start behind the heading.
            at = seg + 8;
            LvmSegment segment;
            segment.startExtent = static_cast<std::uint32_t>(numberAfter(text, "start_extent", at));
            long cnt = -1;
            segment.extentCount = static_cast<std::uint32_t>(numberAfter(text, "extent_count", at, &cnt));
            const long pvRef = regexFindFrom(text, "pv[0-9]+", std::max(at, cnt));
            if (pvRef >= 0) {
                long off = -1;
                segment.stripeOffset =
                    static_cast<std::uint32_t>(numberAfter(text, "[0-9]+", pvRef + 4, &off));
                at = std::max(at, off + 1);
            } else {
                at = std::max(at, cnt + 1);
            }
            volume->segments.push_back(segment);
            extLog("Segment found. start %d, count %d\n", static_cast<int>(segment.startExtent),
                   static_cast<int>(segment.extentCount));
        }
        const long nextFrom = std::max(at, id + 38);
        // Each round has to start further on than the last one, or the loop would not end.
        if (nextFrom <= pos) {
            break;
        }
        pos = nextFrom;
    }
    return 0;
}
