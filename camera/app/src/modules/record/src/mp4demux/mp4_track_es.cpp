// Track format and codec mapping: the EsFormat of a track's sample entry.
#include <cstdlib>
#include <cstring>

#include "../rec_mp4_log.h"
#include "mp4_demux_internal.h"

namespace {

// Fills a track's EsFormat from one of its sample entries and, on request, creates the output
// stream. TrackCreateES picks the entry by chunk, lets AudioFixups or VideoParameters set the
// basic parameters, maps the entry type to a codec, then takes extra data, and sometimes a better
// codec, from the decoder configuration or a codec's own box. The stream is created last, from the
// finished format. The helpers also write to the track and to the entry's payload, so a repeated
// call starts from adjusted values. Codecs are four-character codes, packed at compile time so
// that they can serve as case labels.
constexpr uint32_t FCC(const char (&s)[5]) { return MP4_FOURCC(s[0], s[1], s[2], s[3]); }

// Replaces the extra data with a private copy; the old block must be null or come from malloc.
// Empty input, or a length that i_extra cannot hold, leaves none and still returns 0. Only a
// failed allocation gives -1.
int SetExtra(EsFormat *f, const uint8_t *data, uint32_t len) {
    free(f->p_extra);
    f->p_extra = nullptr;
    f->i_extra = 0;
    if (data == nullptr || len == 0 || len > INT32_MAX)
        return 0;
    f->p_extra = malloc(len);
    if (f->p_extra == nullptr)
        return -1;
    memcpy(f->p_extra, data, len);
    f->i_extra = static_cast<int>(len);
    return 0;
}

// The codec of an MPEG-4 object type; false leaves it unchanged.
bool ObjectTypeCodec(uint8_t ot, const MP4_descriptor_decoder_config_t *dc, int cat, uint32_t *pCodec) {
    switch (ot) {
        case 0x20: *pCodec = FCC("mp4v"); return true;
        case 0x21: *pCodec = FCC("h264"); return true;
        // Audio, with ALS told apart by its configuration. The first five bits of 0xF8 are 31, the
        // escape for long object types; the next six bits, 000100, are 4, and 32 + 4 = 36 is ALS.
        // The length test must come first, as two bytes are read.
        case 0x40:
            *pCodec = (dc->i_decoder_specific_info_len >= 2 && dc->p_decoder_specific_info[0] == 0xF8 &&
                       (dc->p_decoder_specific_info[1] & 0xE0) == 0x80)
                          ? FCC("als ")
                          : FCC("mp4a");
            return true;
        case 0x60: case 0x61: case 0x62: case 0x63: case 0x64: case 0x65: case 0x6A:
            *pCodec = FCC("mpgv"); return true;
        case 0x66: case 0x67: case 0x68: *pCodec = FCC("mp4a"); return true;
        case 0x69: case 0x6B: *pCodec = FCC("mpga"); return true;
        case 0x6C: *pCodec = FCC("mjpa"); return true;
        case 0x6D: *pCodec = FCC("png "); return true;
        case 0x6E: *pCodec = FCC("MJ2C"); return true;
        case 0xA3: *pCodec = FCC("VC-1"); return true;
        case 0xA4: *pCodec = FCC("drac"); return true;
        case 0xA5: *pCodec = FCC("a52 "); return true;
        case 0xA6: *pCodec = FCC("eac3"); return true;
        case 0xA9: case 0xAA: case 0xAB: *pCodec = FCC("dts "); return true;
        case 0xDD: *pCodec = FCC("vorb"); return true;
        // Subpictures end here; other categories fall through, where audio becomes Qclp. Video
        // keeps its codec but still gets true, so the caller logs no unknown type.
        case 0xE0:
            if (cat == ES_CAT_SPU) {
                *pCodec = FCC("spu ");
                return true;
            }
            [[fallthrough]];
        case 0xE1:
            if (cat == ES_CAT_AUDIO)
                *pCodec = FCC("Qclp");
            return true;
        default:
            return false;
    }
}

// Linear PCM of version-2 "lpcm" entries: format flags bit 0 float, bit 1
// big-endian, bit 2 signed; the first row matching bits and masked flags wins.
struct PcmRow {
    uint32_t value, mask, bits;
    const char *codec;
};
// Flags 4 with 16 bits match s16l and flags 6 match s16b. The masks drop bits without meaning for
// a row: 8-bit rows ignore byte order, so flags 6 give 6 & 5 = 4, s8, and float rows ignore the
// sign bit. Codec names must have four characters, padded with blanks, as the lookup reads exactly
// four.
const PcmRow kPcm[] = {
    {1, 3, 32, "f32l"}, {1, 3, 64, "f64l"}, {3, 3, 32, "f32b"}, {3, 3, 64, "f64b"}, {0, 5, 8, "u8  "},
    {4, 5, 8, "s8  "},  {0, 7, 16, "u16l"}, {2, 7, 16, "u16b"}, {4, 7, 16, "s16l"}, {6, 7, 16, "s16b"},
    {0, 7, 24, "u24l"}, {2, 7, 24, "u24b"}, {4, 7, 24, "s24l"}, {6, 7, 24, "s24b"}, {0, 7, 32, "u32l"},
    {2, 7, 32, "u32b"}, {4, 7, 32, "s32l"}, {6, 7, 32, "s32b"},
};

// Null for a null box, so a failed path lookup can be passed straight in. T must fit the box type,
// which is not checked.
template <typename T>
T *Payload(BoxNode *b) {
    return b != nullptr ? static_cast<T *>(b->data) : nullptr;
}

// The caller guarantees four readable bytes. The casts come before the shifts, because a byte of
// 0x80 or more shifted by 24 as an int would reach the sign bit. Bytes 00 00 AC 44 give 44100.
uint32_t Be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Corrects the sound entry in place and stores the resulting sample size in the track. Works on
// the entry's own type, not on the original type of a protected track that TrackCreateES may use
// later.
void AudioFixups(DemuxTrack *t, BoxNode *entry, MP4_Box_data_sample_soun_t *a, bool *pSkipTable) {
    EsFormat *f = &t->fmt;
    f->audio.i_channels = static_cast<uint8_t>(a->i_channelcount);
    f->audio.i_rate = a->i_sampleratehi;
    f->audio.i_bitspersample = a->i_samplesize;
    // The uncompressed rate, multiplied in 64 bits: 2 channels at 48000 Hz and 16 bits give
    // 1536000. An ac-3 entry with a dac3 box overwrites it later.
    f->i_bitrate = static_cast<unsigned>(static_cast<uint64_t>(a->i_channelcount) * a->i_sampleratehi *
                                         a->i_samplesize);
    f->i_original_fourcc = entry->i_type;
    uint32_t size = t->i_sample_size;
    uint32_t type = entry->i_type;
    // Sizes 1 and 2 are treated apart: there a version 0 entry gets its real frame layout filled
    // in. For other sizes only version 1 entries change, falling back to version 0 where their
    // packet fields are not to be used.
    if (size != 1 && size != 2) {
        if (a->i_qt_version == 1) {
            if (type == FCC(".mp3") || type == MP4_FOURCC('m', 's', 0, 0x55)) {
                if (size > 1)
                    a->i_qt_version = 0;
            } else if (type == FCC("ac-3") || type == FCC("ec-3") || type == MP4_FOURCC('m', 's', 0x20, 0)) {
                a->i_qt_version = 0;
            } else if (size > 0 && a->i_sample_per_packet == 0) {
                MP4_LOG_ERR("Invalid sample per packet value for qt_version 1. Broken muxer!\n");
                a->i_qt_version = 0;
            }
        }
    } else if (a->i_qt_version == 1 && a->i_sample_per_packet == 0) {
        a->i_qt_version = 0;
    } else if (a->i_qt_version == 0) {
        if (type == FCC("raw ") || type == FCC("NONE") || type == FCC("twos") || type == FCC("sowt")) {
            // Bytes of one sample across all channels, with bits rounded up to whole bytes: 16-bit
            // stereo gives 2 * ((16 + 7) / 8) = 4.
            size = a->i_channelcount * ((a->i_samplesize + 7u) / 8u);
        } else if (type == FCC("MAC3") || type == FCC("MAC6")) {
            // Version 0 has no packet fields, so the entry is raised to version 1 with the codec's
            // fixed layout. MAC3 packs 6 samples of a channel into 2 bytes, which makes 4 bytes
            // per frame in stereo.
            a->i_qt_version = 1;
            a->i_sample_per_packet = type == FCC("MAC3") ? 6 : 12;
            a->i_bytes_per_packet = 2;
            a->i_bytes_per_frame = 2u * a->i_channelcount;
            a->i_bytes_per_sample = 2;
        } else if (type == FCC("ima4")) {
            a->i_qt_version = 1;
            // An ima4 packet holds a 2-byte header and 64 samples of 4 bits, 2 + 32 = 34 bytes for
            // each channel, so 68 bytes per frame in stereo.
            a->i_sample_per_packet = 64;
            a->i_bytes_per_packet = 34;
            a->i_bytes_per_frame = 34u * a->i_channelcount;
            a->i_bytes_per_sample = 2;
        } else if (type == FCC("alaw") || type == FCC("mlaw") || type == FCC("ulaw")) {
            // These codecs store one byte per sample whatever size the entry declares, so a frame
            // is as long as the channel count.
            f->audio.i_bitspersample = 8;
            size = a->i_channelcount;
            // Without channels the codec is settled here, and the flag makes TrackCreateES pass
            // over its mapping switch.
            if (a->i_channelcount == 0) {
                f->i_codec = type;
                *pSkipTable = true;
            }
        }
    }
    t->i_sample_size = size;
}

// Sets picture size, aspect ratio, frame rate and orientation. The chunk must be a valid index
// when the track has chunks, since the frame rate may be derived from its neighbours.
void VideoParameters(DemuxContext *p, DemuxTrack *t, uint32_t chunk, MP4_Box_data_sample_vide_t *v,
                     BoxNode *pasp) {
    EsFormat *f = &t->fmt;
    f->video.i_bits_per_pixel = static_cast<uint32_t>(v->i_depth < 0 ? 0 : v->i_depth);
    // The entry's size wins; the track's size fills in where the entry has none.
    uint32_t w = v->i_width > 0 ? static_cast<uint32_t>(v->i_width) : t->i_width;
    uint32_t h = v->i_height > 0 ? static_cast<uint32_t>(v->i_height) : t->i_height;
    f->video.i_width = w;
    f->video.i_height = h;
    // The aspect ratio stretches the coded size to the track's display size: 720x576 shown as
    // 1024x576 gives 1024 * 576 to 720 * 576, which is 64:45.
    if (t->i_width > 0 && t->i_height > 0 && w != t->i_width && w > 0) {
        f->video.i_sar_num = t->i_width * h;
        f->video.i_sar_den = w * t->i_height;
    }
    // Comes after the derived ratio so that an explicit pasp box overrides it; one with a zero
    // term is ignored.
    if (auto *ps = static_cast<MP4_Box_data_pasp_t *>(pasp != nullptr ? pasp->data : nullptr))
        if (ps->i_horizontal_spacing && ps->i_vertical_spacing) {
            f->video.i_sar_num = ps->i_horizontal_spacing;
            f->video.i_sar_den = ps->i_vertical_spacing;
        }
    f->video.i_visible_width = w;
    f->video.i_visible_height = h;
    unsigned num = 0, den = 0;
    auto *mdhd = Payload<MP4_Box_data_mdhd_t>(
        BoxFindPath(FindTrakById(BoxFindPath(p->root, "/moov"), t->i_track_ID), "mdia/mdhd"));
    if (mdhd != nullptr && mdhd->i_duration > 0) {
        // Average rate over the whole track: 300 samples at timescale 90000 lasting 900000 ticks
        // give 30. The cast keeps the product in 64 bits.
        ReduceFraction(&num, &den, static_cast<uint64_t>(t->i_sample_count) * mdhd->i_timescale, mdhd->i_duration,
                       65535);
    } else if (t->i_chunk_count > 0) {
        // Without a media duration the rate comes from the neighbouring chunks that share this
        // chunk's sample description, found by widening the range in both directions.
        uint32_t first = chunk, last = chunk;
        uint32_t desc = t->chunks[chunk].i_sample_description_index;
        while (first > 0 && t->chunks[first - 1].i_sample_description_index == desc)
            first--;
        while (last + 1 < t->i_chunk_count && t->chunks[last + 1].i_sample_description_index == desc)
            last++;
        uint64_t c = 0;
        for (uint32_t k = first; k <= last; k++)
            c += t->chunks[k].i_sample_count;
        uint64_t d0 = t->chunks[first].i_first_dts, d1 = t->chunks[last].i_first_dts;
        // Guards the division and the subtraction. A range of one chunk has d1 equal to d0 and
        // leaves the rate at 0/0.
        if (c > 1 && d1 > d0)
            ReduceFraction(&num, &den, (c - 1) * t->i_timescale, d1 - d0, 65535);
    }
    f->video.i_frame_rate = num;
    f->video.i_frame_rate_base = den;
    // Shared by the whole demuxer, so the last video track set up decides it. An unknown rate
    // counts as 25 here, while the format keeps its zeros.
    p->f_fps = den != 0 && num != 0 ? static_cast<float>(num) / static_cast<float>(den) : 25.0f;
    switch (t->i_rotation) {
        case 90: f->video.orientation = 6; break;
        case 180: f->video.orientation = 3; break;
        case 270: f->video.orientation = 5; break;
        default: break;
    }
}

}  // namespace

// Returns 0, or -1 for an unusable sample entry, a failed copy of extra data or a failed stream
// creation. With a null pEs it only refreshes the track's format.
int TrackCreateES(DemuxContext *p, DemuxTrack *t, uint32_t chunk, EsOutStream **pEs) {
    uint32_t index = 1;
    // Other tracks do not get *pEs cleared: a failure before the stream is created leaves the
    // caller's value in place.
    if (pEs != nullptr && (p->b_fragmented || t->i_chunk_count == 0))
        *pEs = nullptr;
    if (!p->b_fragmented && t->i_chunk_count > 0) {
        // Description indexes count from 1, so 0 can also stand for a chunk out of range. Index 1
        // becomes the path [0] below.
        index = chunk < t->i_chunk_count ? t->chunks[chunk].i_sample_description_index : 0;
        if (index == 0) {
            MP4_LOG_WARN("invalid SampleEntry index (track[Id 0x%x])\n", t->i_track_ID);
            return -1;
        }
    }
    BoxNode *entry = BoxFindPath(t->p_stsd, "[%u]", index - 1);
    // Only subpicture tracks may go on without a payload; the later uses of entry->data test for
    // null because of that.
    if (entry == nullptr || (entry->data == nullptr && t->fmt.i_cat != ES_CAT_SPU)) {
        MP4_LOG_WARN("cannot find SampleEntry (track[Id 0x%x])\n", t->i_track_ID);
        return -1;
    }
    t->p_sample = entry;
    uint32_t type = entry->i_type;
    // A protected entry carries a wrapper type, and frma names the codec underneath. From here on
    // the codec choice follows that type.
    if (auto *frma = Payload<MP4_Box_data_frma_t>(BoxFindPath(entry, "sinf/frma"))) {
        char n[5];
        BoxTypeName(frma->i_type, n);
        MP4_LOG_INFO("Original Format Box: %4.4s\n", n);
        type = frma->i_type;
    }
    BoxNode *enda = BoxFindPath(entry, "wave/enda");
    if (enda == nullptr)
        enda = BoxFindPath(entry, "enda");
    // Samples count as big-endian unless an enda box says otherwise.
    bool little = enda != nullptr && enda->data != nullptr &&
                  static_cast<MP4_Box_data_enda_t *>(enda->data)->i_little_endian == 1;
    EsFormat *f = &t->fmt;
    bool skipTable = false;
    // The handler decides which structure the payload holds, so it is tested before the cast.
    auto *soun = t->fmt.i_cat == ES_CAT_AUDIO && entry->data != nullptr && entry->i_handler == FCC("soun")
                     ? static_cast<MP4_Box_data_sample_soun_t *>(entry->data)
                     : nullptr;
    // Has to run before the switch, which depends on skipTable and on the corrected version.
    if (soun != nullptr)
        AudioFixups(t, entry, soun, &skipTable);
    if (t->fmt.i_cat == ES_CAT_VIDEO && entry->data != nullptr && entry->i_handler == FCC("vide"))
        VideoParameters(p, t, chunk, static_cast<MP4_Box_data_sample_vide_t *>(entry->data),
                        BoxFindPath(entry, "pasp"));
    if (!skipTable) {
        switch (type) {
            case FCC("s263"): f->i_codec = FCC("h263"); break;
            case FCC("in32"): f->i_codec = little ? FCC("s32l") : FCC("s32b"); break;
            // Little-endian 24-bit samples are marked by the same code spelled backwards.
            case FCC("in24"): f->i_codec = little ? FCC("42ni") : FCC("in24"); break;
            case FCC("fl32"): f->i_codec = little ? FCC("f32l") : FCC("f32b"); break;
            case FCC("fl64"): f->i_codec = little ? FCC("f64l") : FCC("f64b"); break;
            case FCC("ec-3"): f->i_codec = FCC("eac3"); break;
            case FCC("yuv2"): f->i_codec = FCC("YUY2"); break;
            case FCC("yv12"): f->i_codec = FCC("YV12"); break;
            case FCC(".mp3"):
            case MP4_FOURCC('m', 's', 0, 0x55): f->i_codec = FCC("mpga"); break;
            case FCC("ac-3"): {
                f->i_codec = FCC("a52 ");
                static const unsigned kRates[] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                                  192, 224, 256, 320, 384, 448, 512, 576, 640};
                if (auto *d = Payload<MP4_Box_data_dac3_t>(BoxFindPath(entry, "dac3"))) {
                    f->audio.i_channels = 0;
                    f->audio.i_bitspersample = 0;
                    // The code is an index into the 19 rates above, in kbit/s: 10 gives 192, so
                    // 192000. Codes above 18 are outside the table and give 0.
                    f->i_bitrate = d->i_bitrate_code <= 18 ? kRates[d->i_bitrate_code] * 1000 : 0;
                }
                break;
            }
            case FCC("raw "):
            case FCC("NONE"):
                if (soun != nullptr) {
                    f->i_codec = (soun->i_samplesize == 0 || soun->i_samplesize > 8) ? FCC("twos") : FCC("u8  ");
                    // For raw samples one tick has to be one sample period. The sample rate wins
                    // if it is set, so rate 8000 with timescale 600 changes the timescale to 8000;
                    // otherwise the timescale becomes the rate.
                    if (soun->i_sampleratehi != t->i_timescale) {
                        MP4_LOG_WARN("i_timescale (%d) != i_sampleratehi (%u), making both equal (report any problem).\n",
                                     static_cast<int>(t->i_timescale), soun->i_sampleratehi);
                        if (soun->i_sampleratehi != 0)
                            t->i_timescale = soun->i_sampleratehi;
                        else
                            f->audio.i_rate = t->i_timescale;
                    }
                } else if (entry->i_handler == FCC("soun")) {
                    f->i_codec = FCC("twos");
                }
                break;
            case FCC("lpcm"):
                if (soun != nullptr && soun->i_qt_version == 2) {
                    for (const PcmRow &r : kPcm) {
                        if (r.bits != soun->i_constbitsperchannel || (soun->i_formatflags & r.mask) != r.value)
                            continue;
                        f->i_codec = MP4_FOURCC(r.codec[0], r.codec[1], r.codec[2], r.codec[3]);
                        f->audio.i_bitspersample = r.bits;
                        // One sample across all channels: 16 bits in stereo give 16 * 2 / 8 = 4.
                        // The track's sample size takes the same value.
                        f->audio.i_blockalign = static_cast<uint32_t>(static_cast<uint64_t>(r.bits) * soun->i_channelcount / 8);
                        t->i_sample_size = f->audio.i_blockalign;
                        // From here on the entry counts as plain version 0, so a later call does
                        // not enter this case again and keeps the codec found now.
                        soun->i_qt_version = 0;
                        break;
                    }
                }
                break;
            case FCC("tx3g"):
            case FCC("text"):
                if (entry->i_handler == FCC("text")) {
                    f->i_codec = FCC("tx3g");
                    // The format outlives this call, so an earlier string has to be released
                    // before it is replaced.
                    free(f->subs.psz_encoding);
                    f->subs.psz_encoding = strdup(t->b_mac_encoding ? "MAC" : "UTF-8");
                }
                break;
            default:
                f->i_codec = type;
                break;
        }
    }
    BoxNode *esds = BoxFindPath(entry, "esds");
    if (esds == nullptr)
        esds = BoxFindPath(entry, "wave/esds");
    auto *ed = static_cast<MP4_Box_data_esds_t *>(esds != nullptr ? esds->data : nullptr);
    const MP4_descriptor_decoder_config_t *dc = ed != nullptr ? ed->es_descriptor.p_decConfigDescr : nullptr;
    if (dc != nullptr) {
        uint8_t ot = dc->i_objectProfileIndication;
        // Overrides the codec chosen by entry type; an unknown object type leaves that choice
        // standing.
        if (!ObjectTypeCodec(ot, dc, f->i_cat, &f->i_codec))
            MP4_LOG_WARN("unknown objectTypeIndication(0x%x) (Track[ID 0x%x])\n", ot, t->i_track_ID);
        // With no decoder information SetExtra is not called at all, so extra data from an earlier
        // call stays.
        if (dc->i_decoder_specific_info_len >= 1 && SetExtra(f, dc->p_decoder_specific_info, dc->i_decoder_specific_info_len) != 0)
            return -1;
        bool spuFrame = ot == 0xE0 && f->i_cat == ES_CAT_SPU;
        bool spuCodec = f->i_codec == FCC("spu ");
        // For subpictures the two origin fields carry the track's width and height, not a
        // position.
        if (spuFrame && t->i_width > 0 && t->i_height > 0) {
            f->subs.i_x_origin = static_cast<int>(t->i_width);
            f->subs.i_y_origin = static_cast<int>(t->i_height);
        }
        // The palette takes 16 words of 4 bytes, so the last read ends at byte 63 and at least 64
        // bytes are needed.
        if ((spuFrame || spuCodec) && dc->i_decoder_specific_info_len > 63) {
            // The first 16 words of the information are the palette.
            for (int i = 0; i < 16; i++)
                f->subs.spu.palette[i] = Be32(dc->p_decoder_specific_info + 4 * i);
            f->subs.spu.b_palette = 0xBEEF;
        }
    } else if (type == FCC("avc1")) {
        // This branch and those after it run only without a decoder configuration. A missing avcC
        // is logged but not fatal, and the track goes on without new extra data.
        auto *c = Payload<MP4_Box_data_avcC_t>(BoxFindPath(entry, "avcC"));
        if (c == nullptr)
            MP4_LOG_ERR("missing avcC\n");
        else if (SetExtra(f, c->p_avcC, c->i_avcC) != 0)
            return -1;
    } else if (type == FCC("hvc1") || type == FCC("hev1")) {
        // Both entry types end up as one codec, replacing the type that the switch stored.
        f->i_codec = FCC("hevc");
        auto *c = Payload<MP4_Box_data_hvcC_t>(BoxFindPath(entry, "hvcC"));
        if (c == nullptr)
            MP4_LOG_ERR("missing hvcC\n");
        else if (SetExtra(f, c->p_hvcC, c->i_hvcC) != 0)
            return -1;
    } else if (type == FCC("vc-1")) {
        auto *c = Payload<MP4_Box_data_dvc1_t>(BoxFindPath(entry, "dvc1"));
        if (c == nullptr)
            MP4_LOG_ERR("missing dvc1\n");
        else if (SetExtra(f, c->p_vc1, c->i_vc1) != 0)
            return -1;
    } else if ((type == FCC("QDM2") || type == FCC("QDMC") || type == FCC("alac")) && entry->i_handler == FCC("soun")) {
        auto *a = Payload<MP4_Box_data_sample_soun_t>(entry);
        if (a != nullptr) {
            if (SetExtra(f, a->p_qt_description, a->i_qt_description) != 0)
                return -1;
            // The exact length of 56 covers both reads: the channel count at byte 41 and the
            // big-endian rate in bytes 52 to 55. They replace the values from the sample entry.
            if (type == FCC("alac") && a->i_qt_description == 56 && a->p_qt_description != nullptr) {
                f->audio.i_channels = a->p_qt_description[41];
                f->audio.i_rate = Be32(a->p_qt_description + 52);
            }
        }
    } else if (type == FCC("hdv1") || type == FCC("hdv2") || type == FCC("hdv3") || type == FCC("hdv5") ||
               type == FCC("AVmp") || type == FCC("mx3p") || type == FCC("mx4p") || type == FCC("mx3n") ||
               type == FCC("mx4n") || type == FCC("mx5n") || type == FCC("xdv2") || type == FCC("mx5p")) {
        // These camera and editing formats all carry MPEG video, so they share one codec.
        f->i_codec = FCC("mpgv");
    } else if (type == FCC("samr")) {
        // AMR has a fixed rate, 8000 Hz for narrowband and 16000 Hz for wideband, so the rate in
        // the entry is overruled.
        f->audio.i_rate = 8000;
    } else if (type == FCC("sawb")) {
        f->audio.i_rate = 16000;
    } else if ((type == FCC("Qclp") || type == MP4_FOURCC('m', 's', 0, 0x02) || type == MP4_FOURCC('m', 's', 0, 0x11)) &&
               entry->i_handler == FCC("soun")) {
        if (auto *a = Payload<MP4_Box_data_sample_soun_t>(entry))
            f->audio.i_blockalign = a->i_bytes_per_frame;
    } else if ((type == FCC("ZyGo") || type == FCC("SVQ3") || type == FCC("3IV1") || type == FCC("VP31") ||
                type == FCC("SVQ1")) &&
               entry->i_handler == FCC("vide")) {
        if (auto *v = Payload<MP4_Box_data_sample_vide_t>(entry))
            if (SetExtra(f, v->p_qt_image_description, v->i_qt_image_description) != 0)
                return -1;
    }
    // Done last, since the output is handed the format as it stands at this moment.
    if (pEs != nullptr) {
        *pEs = p->out->pf_add(p->out, f);
        if (*pEs == nullptr)
            return -1;
    }
    return 0;
}
