// Decoder of the accelerator's profiling block: per-task memory counters and
// clock stamps, written by the hardware as a stream of tagged entries.
#include <string.h>

#include <algorithm>

#include "orvu_platform.h"

namespace {

// Decodes a stream of fixed-size tagged entries into one record of memory traffic and clock stamps
// per task, plus totals for the whole run. The stream keeps a separate read position for each
// kind, so entries of different kinds may interleave freely, but those of one kind must follow
// task order. Each task's active and access words decide which kinds are taken for it, so tasks
// have to be walked from first to last over a single stream object.
constexpr int kKinds = 32;  // the kind field has five bits

// Task record words the decoder reads (byte offset / 4).
enum { kTaskActive = 0, kTaskAccessModules = 2, kTaskAccessTypes = 14 };

struct Entry {
    uint32_t v1 = 0, v2 = 0;
    bool f1 = false, f2 = false;
};

class EntryStream {
public:
    // The division rounds down, so a partial entry at the end of the block is never read: 20 bytes
    // of 8-byte entries give a count of 2.
    EntryStream(const uint8_t *block, uint32_t size, bool wide)
        : m_block(block), m_entry(wide ? 16u : 8u), m_count(size / (wide ? 16u : 8u)) {}

    // The next entry of `kind` at or after that kind's read position.
    bool next(int kind, Entry *out) {
        // Entries of other kinds are passed over without touching their own positions, so a later
        // request for them still finds them.
        for (uint32_t i = m_pos[kind]; i < m_count; ++i) {
            const uint8_t *e = m_block + (size_t)i * m_entry;
            if ((e[4] & 0x1f) != kind) {
                continue;
            }
            m_pos[kind] = i + 1;
            memcpy(&out->v1, e, 4);
            // Narrow entries carry only the first value; v2 and both flags keep whatever the
            // caller put there, which is why callers pass a fresh Entry.
            if (m_entry == 16) {
                out->f1 = e[5] & 1;
                memcpy(&out->v2, e + 8, 4);
                out->f2 = e[13] & 1;
            }
            return true;
        }
        return false;
    }

    // A clock stamp: the value, or 0 for a flagged wide entry; 0 when none is left.
    bool stamp(int kind, uint32_t *out) {
        // A flagged wide entry is consumed and returns true with 0, while a missing one returns
        // false; the start calculation treats the two cases differently.
        Entry e;
        if (!next(kind, &e)) {
            *out = 0;
            return false;
        }
        *out = (m_entry == 16 && e.f1) ? 0 : e.v1;
        return true;
    }

    bool wide() const { return m_entry == 16; }

private:
    const uint8_t *m_block;
    uint32_t m_entry;
    uint32_t m_count;
    uint32_t m_pos[kKinds] = {};
};

}  // namespace

extern "C" int orvu_platform_parse_profiling_data(uint32_t hw_version, const void *block, uint32_t block_size,
                                                  const void *tasks, int32_t task_count,
                                                  orvu_platform_layer_profile *layers, uint32_t layers_size,
                                                  orvu_platform_profiling_totals *totals) {
    *totals = {};
    // The totals are already cleared here, so they read as zero after a refusal too. The size
    // product is formed in 64 bits so that a large task count cannot wrap and pass. A count of 0
    // succeeds even with null pointers.
    if (task_count < 0 || (task_count > 0 && (!layers || !tasks || !block)) ||
        layers_size < (uint64_t)task_count * sizeof(orvu_platform_layer_profile)) {
        return -1;
    }
    EntryStream stream(static_cast<const uint8_t *>(block), block_size, hw_version >= 0x0300);
    uint64_t group_max = 0, total = 0;
    for (int32_t i = 0; i < task_count; ++i) {
        const auto *task = static_cast<const uint32_t *>(tasks) + (size_t)i * 32;
        const uint32_t active = task[kTaskActive];
        const uint32_t access = task[kTaskAccessModules];
        if (active == 0) {
            // A software task ends the hardware group before it.
            total += group_max;
            group_max = 0;
        }
        uint32_t dram_rd = 0, sram_rd = 0, dram_wr = 0, sram_wr = 0;
        uint32_t dram_rd_f = 0, sram_rd_f = 0, dram_rd_w = 0, sram_rd_w = 0;
        for (int kind = 1; kind <= 12; ++kind) {
            if (!(access & (1u << (kind - 1)))) {
                continue;
            }
            Entry e;
            // The entry is taken before the kind is tested, so kinds 6 to 9 advance in the stream
            // but add to no sum.
            if (!stream.next(kind, &e) || (kind >= 6 && kind <= 9)) {
                continue;
            }
            uint32_t d = 0, s = 0;
            if (stream.wide()) {
                // With f1 set, the whole count goes to SRAM, from v2 or v1 as f2 chooses. With f1
                // clear, a nonzero flagged v2 replaces the DRAM count: v1 = 100 and v2 = 40 give
                // 40 SRAM and 0 DRAM, while v2 = 0 gives 100 DRAM.
                if (e.f1) {
                    s = e.f2 ? e.v2 : e.v1;
                } else {
                    d = e.v1;
                    s = e.f2 ? e.v2 : 0;
                    if (s != 0) {
                        d = 0;
                    }
                }
            } else {
                // Kinds 1-5 count modules 0-4 and kinds 10-12 modules 9-11.
                (task[kTaskAccessTypes + kind - 1] == 2 ? s : d) = e.v1;
            }
            // Kind 5 falls in neither subgroup, so the read totals can exceed the sum of the two
            // subgroups.
            if (kind == 1 || kind == 3) {
                dram_rd_f += d;
                sram_rd_f += s;
            } else if (kind == 2 || kind == 4) {
                dram_rd_w += d;
                sram_rd_w += s;
            }
            if (kind <= 5) {
                dram_rd += d;
                sram_rd += s;
            } else {
                dram_wr += d;
                sram_wr += s;
            }
        }
        // The end is the latest of up to three stamps; a stamp that is missing counts as 0 and so
        // cannot win the maximum.
        uint32_t end = 0, start = 0, v = 0;
        if (active & (1u << 13)) {
            stream.stamp(17, &end);
        }
        if (active & (1u << 12)) {
            stream.stamp(16, &v);
            end = std::max(end, v);
        }
        if (active & 1u) {
            stream.stamp(18, &v);
            end = std::max(end, v);
        }
        if (active & (1u << 7)) {
            stream.stamp(14, &start);
        }
        if (active & (1u << 2)) {
            if (!stream.stamp(13, &v)) {
                start = 0;
            } else if (!(start != 0 && start < v)) {
                // Zero means no start yet, so it must not win as the earliest. A start of 40
                // followed by stamps 30 and 35 ends as 30.
                start = v;
            }
            Entry skipped;
            stream.next(19, &skipped);
        }
        if (active & 1u) {
            if (!stream.stamp(15, &v)) {
                start = 0;
            } else {
                start = start == 0 ? v : std::min(start, v);
            }
        }
        uint32_t *w = layers[i].words;
        memset(w, 0, sizeof(layers[i].words));
        w[0] = (uint32_t)i;
        w[1] = dram_rd * 16;
        w[2] = dram_wr * 16;
        w[3] = sram_rd * 16;
        w[4] = sram_wr * 16;
        w[5] = dram_rd_f * 16;
        w[6] = sram_rd_f * 16;
        w[7] = dram_rd_w * 16;
        w[8] = sram_rd_w * 16;
        // Stamps are scaled by 1024 on output: start 40 and end 100 give a duration of 61440.
        w[10] = (end - start) * 1024;
        w[12] = start * 1024;
        w[14] = end * 1024;
        totals->dram_read += w[1];
        totals->dram_write += w[2];
        totals->sram_read += w[3];
        totals->sram_write += w[4];
        // Tasks of one hardware group count by their latest end, not by their sum. Ends 50 and 80,
        // a software task, then 30 give 80 + 30 = 110 before scaling.
        group_max = std::max<uint64_t>(group_max, end);
    }
    // No software task follows the last group, so it is added here.
    total += group_max;
    totals->total_cycles = total * 1024;
    return 0;
}
