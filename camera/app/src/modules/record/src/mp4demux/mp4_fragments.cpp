// Fragmented files and smooth-stream headers: the list of fragments with
// their byte ranges and durations. Their samples are not delivered.
#include <cstdlib>
#include <cstring>

#include "../rec_mp4_log.h"
#include "mp4_box_internal.h"
#include "mp4_demux_internal.h"
#include "mp4_muldiv.h"

namespace {

// Keeps a list of fragment records sorted by file position, with the movie box's record fixed at
// the head. ProbeFragments reads the top-level boxes and passes the movie box, then each movie
// fragment, to AddFragment; the order matters because fragments are measured with the movie's
// timescale and defaults. AddMoofRanges turns one fragment's run tables into a byte range and a
// duration. The records point into the box tree without owning it, so FreeFragments releases the
// records alone. BoxGetSmoothBox stands apart: it checks whether a stream starts with the box that
// carries this UUID.
const uint8_t kSmooUuid[16] = {0xe1, 0xda, 0x72, 0xba, 0x24, 0xd7, 0x43, 0xc3,
                               0xa6, 0xa5, 0x1b, 0x57, 0x59, 0xa1, 0xa9, 0x2c};

// A null box gives null. The cast is unchecked, so T has to match the box type the caller looked
// up.
template <typename T>
T *Data(BoxNode *b) {
    return b != nullptr ? static_cast<T *>(b->data) : nullptr;
}

// Pins the sum at UINT64_MAX, since a wrapped offset would look like a low one and win the minimum
// in AddMoofRanges.
uint64_t SatAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

void AddMoofRanges(DemuxContext *p, FragmentRange *fr, BoxNode *moof) {
    BoxNode *moov = p->moovfragment.p_moox;
    uint64_t base = 0, prevTrafSize = 0, total = 0, minOffset = 0;
    bool first = true;
    for (BoxNode *traf = moof->p_first; traf != nullptr; traf = traf->p_next) {
        if (traf->i_type != MP4_FOURCC('t', 'r', 'a', 'f'))
            continue;
        auto *tfhd = Data<MP4_Box_data_tfhd_t>(BoxFindPath(traf, "tfhd"));
        if (tfhd == nullptr || BoxFindPath(traf, "trun") == nullptr)
            continue;
        uint32_t timescale = 0, defDuration = 0, defSize = 0;
        if (p->b_smooth) {
            // In smooth mode the movie timescale serves for the track, and a sample without its
            // own or a tfhd value counts as 1.
            timescale = p->i_timescale;
            defDuration = defSize = 1;
        } else {
            for (BoxNode *t = moov ? BoxFindPath(moov, "mvex") : nullptr; t != nullptr && t == BoxFindPath(moov, "mvex");
                 t = nullptr)
                for (BoxNode *x = t->p_first; x != nullptr; x = x->p_next) {
                    auto *trex = x->i_type == MP4_FOURCC('t', 'r', 'e', 'x') ? Data<MP4_Box_data_trex_t>(x) : nullptr;
                    if (trex != nullptr && trex->i_track_ID == tfhd->i_track_ID) {
                        defDuration = trex->i_default_sample_duration;
                        defSize = trex->i_default_sample_size;
                        break;
                    }
                }
            auto *mdhd = Data<MP4_Box_data_mdhd_t>(BoxFindPath(FindTrakById(moov, tfhd->i_track_ID), "mdia/mdhd"));
            timescale = mdhd != nullptr ? mdhd->i_timescale : 0;
        }
        // Skipping here leaves first untouched, so the next track fragment can still take the moof
        // start as its base.
        if (timescale == 0)
            continue;
        if (tfhd->i_flags & 0x01)
            base = tfhd->i_base_data_offset;
        else if ((tfhd->i_flags & 0x020000) || first)
            base = static_cast<uint64_t>(moof->i_pos);
        else
            base = SatAdd(base, prevTrafSize);
        first = false;
        uint64_t offset = base, prevRun = 0, trafDuration = 0, trafSize = 0;
        for (BoxNode *r = traf->p_first; r != nullptr; r = r->p_next) {
            auto *trun = r->i_type == MP4_FOURCC('t', 'r', 'u', 'n') ? Data<MP4_Box_data_trun_t>(r) : nullptr;
            if (trun == nullptr)
                continue;
            if (trun->i_flags & 0x01)
                offset = SatAdd(offset, trun->i_data_offset > 0 ? static_cast<uint64_t>(trun->i_data_offset) : 0);
            else
                offset = SatAdd(offset, prevRun);
            uint64_t dur = 0, size = 0;
            for (uint32_t i = 0; i < trun->i_sample_count; i++) {
                // The run's own value comes first, then the tfhd default, then the trex default.
                // The size below follows the same order.
                dur += (trun->i_flags & 0x100) && trun->p_samples ? trun->p_samples[i].i_duration
                       : (tfhd->i_flags & 0x08)                   ? tfhd->i_default_sample_duration
                                                                  : defDuration;
                size += (trun->i_flags & 0x200) && trun->p_samples ? trun->p_samples[i].i_size
                        : (tfhd->i_flags & 0x10)                    ? tfhd->i_default_sample_size
                                                                    : defSize;
            }
            prevRun = size;
            trafDuration += dur;
            trafSize += size;
            if (minOffset == 0 || offset < minOffset)
                minOffset = offset;
        }
        // Converts track ticks to movie ticks: 180000 at a track timescale of 90000 become 2000 at
        // a movie timescale of 1000. Tracks play side by side, so the longest one sets the
        // duration, not the sum.
        uint64_t scaled = Mp4MulDivU64(trafDuration, p->i_timescale, timescale);
        if (scaled > fr->i_duration)
            fr->i_duration = scaled;
        total = SatAdd(total, trafSize);
        prevTrafSize = trafSize;
    }
    fr->i_chunk_range_min_offset = minOffset;
    // Lowest run start plus the bytes of all counted runs: 300 bytes at 1000 and 200 bytes at 1300
    // give 1000 to 1500.
    fr->i_chunk_range_max_offset = SatAdd(minOffset, total);
}

}  // namespace

BoxNode *FindTrakById(BoxNode *moov, uint32_t id) {
    for (BoxNode *c = moov != nullptr ? moov->p_first : nullptr; c != nullptr; c = c->p_next) {
        if (c->i_type != MP4_FOURCC('t', 'r', 'a', 'k'))
            continue;
        auto *tkhd = Data<MP4_Box_data_tkhd_t>(BoxFindPath(c, "tkhd"));
        if (tkhd != nullptr && tkhd->i_track_ID == id)
            return c;
    }
    return nullptr;
}

bool AddFragment(DemuxContext *p, BoxNode *box) {
    if (box == nullptr)
        return false;
    FragmentRange *head = &p->moovfragment;
    if (box->i_type == MP4_FOURCC('m', 'o', 'o', 'v')) {
        if (head->p_moox != nullptr)
            return false;
        head->p_moox = box;
        auto *mvhd = Data<MP4_Box_data_mvhd_t>(BoxFindPath(box, "mvhd"));
        if (mvhd != nullptr) {
            // Has to be set before fragments are added, as a timescale of 0 makes AddFragment
            // leave them unmeasured.
            p->i_timescale = mvhd->i_timescale;
            p->i_overall_duration = mvhd->i_duration;
        }
        if (BoxFindPath(box, "mvex") == nullptr && mvhd != nullptr)
            return true;
        // Reached with an mvex box or without mvhd: the head then counts as a fragment itself, as
        // long as its longest track.
        for (BoxNode *t = box->p_first; t != nullptr; t = t->p_next) {
            auto *tkhd = t->i_type == MP4_FOURCC('t', 'r', 'a', 'k') ? Data<MP4_Box_data_tkhd_t>(BoxFindPath(t, "tkhd")) : nullptr;
            if (tkhd != nullptr && tkhd->i_duration > head->i_duration)
                head->i_duration = tkhd->i_duration;
        }
        return true;
    }
    // The walk covers the whole list, to find a box that is already recorded and the last record
    // lying before the new one. Starting from the head keeps the movie box first even if it lies
    // behind its fragments.
    FragmentRange *after = head;
    for (FragmentRange *f = head; f != nullptr; f = f->p_next) {
        if (f->p_moox == box)
            return false;
        if (f->p_moox != nullptr && f->p_moox->i_pos < box->i_pos)
            after = f;
    }
    FragmentRange *fr = static_cast<FragmentRange *>(calloc(1, sizeof(FragmentRange)));
    if (fr == nullptr)
        return false;
    fr->p_moox = box;
    if (p->i_timescale != 0)
        AddMoofRanges(p, fr, box);
    fr->p_next = after->p_next;
    after->p_next = fr;
    auto *mehd = Data<MP4_Box_data_mehd_t>(BoxFindPath(head->p_moox, "mvex/mehd"));
    if (mehd != nullptr) {
        p->i_overall_duration = mehd->i_fragment_duration;
    } else {
        // Without a declared duration the total is known only after a full probe. It is summed
        // afresh on each insertion, so nothing counts twice; until then 0 is stored.
        p->i_overall_duration = 0;
        if (p->b_fragments_probed)
            for (FragmentRange *f = head; f != nullptr; f = f->p_next)
                p->i_overall_duration = SatAdd(p->i_overall_duration, f->i_duration);
    }
    return true;
}

void ProbeFragments(DemuxContext *p, bool forced) {
    if (p->root == nullptr)
        return;
    int fast = 0;
    StreamControl(p->s, STREAM_CAN_FASTSEEK, &fast);
    if (forced || fast) {
        BoxReadChildren(p->s, p->root, 0);
        // Set before the fragments are added below, because AddFragment sums durations only when
        // it sees this flag.
        p->b_fragments_probed = true;
    } else {
        BoxReadChildren(p->s, p->root, MP4_FOURCC('m', 'o', 'o', 'f'));
    }
    if (p->moovfragment.p_moox == nullptr) {
        BoxNode *moov = BoxFindPath(p->root, "/moov");
        if (moov == nullptr)
            return;
        AddFragment(p, moov);
    }
    for (BoxNode *b = p->root->p_first; b != nullptr; b = b->p_next)
        if (b->i_type == MP4_FOURCC('m', 'o', 'o', 'f'))
            AddFragment(p, b);
    // Reading boxes moves the stream, so it is put back to the start of the media data box.
    if (BoxNode *mdat = BoxFindPath(p->root, "/mdat")) {
        uint64_t pos = static_cast<uint64_t>(mdat->i_pos);
        StreamControl(p->s, STREAM_SET_POSITION, &pos);
    }
}

BoxNode *BoxGetSmoothBox(Mp4ByteStream *s) {
    BoxNode *root = static_cast<BoxNode *>(calloc(1, sizeof(BoxNode)));
    if (root == nullptr)
        return nullptr;
    root->i_type = MP4_FOURCC('r', 'o', 'o', 't');
    root->i_size = BoxStreamSize(s);
    BoxNode *box = BoxRead(s, root);
    if (box == nullptr || box->i_type != MP4_FOURCC('u', 'u', 'i', 'd') || memcmp(box->i_uuid, kSmooUuid, 16) != 0) {
        MP4_LOG_WARN("no smoo box found!\n");
        if (box != nullptr) {
            // Linking the rejected box under the root lets the one BoxFree call release both. On
            // success the caller owns the returned root.
            root->p_first = root->p_last = box;
            box->p_father = root;
        }
        BoxFree(s, root);
        return nullptr;
    }
    root->p_first = root->p_last = box;
    box->p_father = root;
    return root;
}

void FreeFragments(DemuxContext *p) {
    // The head is embedded in DemuxContext and must not be freed, so the walk starts behind it.
    FragmentRange *f = p->moovfragment.p_next;
    while (f != nullptr) {
        FragmentRange *n = f->p_next;
        free(f);
        f = n;
    }
    p->moovfragment.p_next = nullptr;
}
