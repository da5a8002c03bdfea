/*
 * Video encoder channels: real H.264 (libx264), H.265 (libx265) and JPEG
 * (libjpeg-turbo). Each channel has a worker thread that takes its input
 * pictures (bound, sent, or scaled from the channel it derives from), keeps
 * the target frame rate, draws the channel's regions, encodes, and queues the
 * frame as packs split per NAL unit.
 */
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>

extern "C" {
#include <jpeglib.h>
#include <x264.h>
}
#include <x265.h>

#include "vxi_core.h"

namespace vxi {
namespace {

// Turns pictures into encoded frames, with one worker thread per channel. VencDeliver or
// VXI_VENC_SendFrame puts a picture into the channel's input queue; Work takes it out, encodes it
// and queues the packs; VXI_VENC_GetStream lends them to the reader and VXI_VENC_ReleaseStream
// takes them back. Pictures are taken in only between VXI_VENC_StartRecvFrame and
// VXI_VENC_StopRecvFrame. Lock() guards the channel table, and each channel's mu guards its queues
// and flags; where both are held, Lock() is taken first.
constexpr size_t kInDepth = 3;
// Finished frames kept for a slow reader; past this number Work drops old ones.
constexpr size_t kOutDepth = 64;

// off counts from the start of OutFrame::data. It is an offset and not a pointer because data can
// move in memory while AddPack appends.
struct Pack {
    size_t off, len;
    uint32_t type;
};
struct OutFrame {
    std::vector<uint8_t> data;
    std::vector<Pack> packs;
    uint64_t pts = 0;
    // Packs already handed out and released; the frame leaves the queue once this reaches
    // packs.size().
    size_t given = 0;
};

// Rate control brought to one form for all modes, with bit rates in units of 1000 bits per second.
// JPEG has no such settings and keeps these defaults.
struct Rc {
    uint32_t gop = 30, src = 30, dst = 30, kbps = 2048, maxKbps = 2048, qp = 0;
    bool cbr = false, fixqp = false, crf = false;
};

// Relies on the H.264 codes being one unbroken run from CBR to QPMAP; IsH265Rc does the same for
// its own.
bool IsH264Rc(uint32_t m) {
    return m >= VXI_VENC_RC_H264CBR && m <= VXI_VENC_RC_H264QPMAP;
}
bool IsH265Rc(uint32_t m) {
    return m >= VXI_VENC_RC_H265CBR && m <= VXI_VENC_RC_H265QPMAP;
}

// The mode decides which member of the unRc union is read. A CBR setting of 4000000 gives kbps and
// maxKbps 4000; a rate below 1000 becomes 0, which CheckAttr refuses. Modes without a case keep
// the defaults.
Rc RcOf(const VXI_VENC_CHN_ATTR_S &a) {
    Rc r;
    uint32_t m = a.enRcMode;
    if (a.enType == VXI_PT_JPEG || a.enType == VXI_PT_MJPEG)
        return r;
    uint32_t base = IsH265Rc(m) ? m - 7 : m;  // H.265 codes follow the H.264 ones
    const auto &br = a.unRc.stBr;
    switch (base) {
        case VXI_VENC_RC_H264CBR:
        case VXI_VENC_RC_H264VBR:
        case VXI_VENC_RC_H264QVBR:
            r = {br.u32Gop,
                 br.u32SrcFrameRate,
                 br.u32DstFrameRate,
                 br.u32BitRate / 1000,
                 br.u32BitRate / 1000,
                 0,
                 base == VXI_VENC_RC_H264CBR,
                 false,
                 base == VXI_VENC_RC_H264QVBR};
            break;
        case VXI_VENC_RC_H264CVBR: {
            const auto &c = a.unRc.stCvbr;
            // The target is the mean of the two long-term limits, in thousands: 3000000 and
            // 1000000 give 4000000 / 2000 = 2000.
            r = {c.u32Gop,
                 c.u32SrcFrameRate,
                 c.u32DstFrameRate,
                 (c.u32LongTermMaxBitrate + c.u32LongTermMinBitrate) / 2000,
                 c.u32MaxBitRate / 1000,
                 0,
                 false,
                 false,
                 false};
            break;
        }
        case VXI_VENC_RC_H264FIXQP: {
            const auto &q = a.unRc.stFixQp;
            // The bit rates stay 0 here, which CheckAttr allows only together with fixqp.
            r = {q.u32Gop, q.u32SrcFrameRate, q.u32DstFrameRate, 0, 0, q.u32IQp, false, true, false};
            break;
        }
        default:
            break;
    }
    return r;
}

// Returns 0 or the error code to pass on. Sizes must be even, as 4:2:0 chroma has half the lines
// and columns, and lie within 16 to 8192. JPEG is done after its quality test; the other codecs
// also need a mode of their own family, a gop of 1 to 1000 and 0 < dst <= src <= 120. The frame
// dropping in Work counts on that last rule.
int32_t CheckAttr(const VXI_VENC_CHN_ATTR_S &a) {
    const int32_t bad = Err(VXI_ID_VENC, VXI_EN_ILLEGAL_PARAM);
    bool jpeg = a.enType == VXI_PT_JPEG || a.enType == VXI_PT_MJPEG;
    if (a.enType != VXI_PT_H264 && a.enType != VXI_PT_H265 && !jpeg)
        return Err(VXI_ID_VENC, VXI_EN_NOT_SUPPORT);
    if (a.u32PicWidth < 16 || a.u32PicHeight < 16 || a.u32PicWidth > 8192 || a.u32PicHeight > 8192 ||
        a.u32PicWidth % 2 || a.u32PicHeight % 2)
        return bad;
    if (jpeg)
        return a.u32Qfactor <= 100 ? 0 : bad;
    uint32_t m = a.enRcMode;
    if ((a.enType == VXI_PT_H264 && !IsH264Rc(m)) || (a.enType == VXI_PT_H265 && !IsH265Rc(m)))
        return bad;
    uint32_t base = IsH265Rc(m) ? m - 7 : m;
    // Both are valid codes but have no case in RcOf, so they must end here and not run on with its
    // defaults.
    if (base == VXI_VENC_RC_H264AVBR || base == VXI_VENC_RC_H264QPMAP)
        return Err(VXI_ID_VENC, VXI_EN_NOT_SUPPORT);
    Rc r = RcOf(a);
    if (r.gop == 0 || r.gop > 1000 || r.dst == 0 || r.src == 0 || r.dst > r.src || r.src > 120)
        return bad;
    if (!r.fixqp && (r.kbps == 0 || r.maxKbps == 0))
        return bad;
    if (r.fixqp && r.qp > 51)
        return bad;
    return 0;
}

/* ---- encoders ---- */

class Encoder {
public:
    virtual ~Encoder() = default;
    /* Encodes one NV12 picture; packs appended to out. */
    virtual bool Encode(const Picture &p, bool idr, OutFrame &out) = 0;
    // False means that the change cannot be made in place; Work then opens a new encoder.
    virtual bool SetBitrate(const Rc &) { return false; }
};

// The offset is taken before the insert, while data.size() is still the start of this pack.
void AddPack(OutFrame &out, const uint8_t *d, size_t n, uint32_t type) {
    out.packs.push_back({out.data.size(), n, type});
    out.data.insert(out.data.end(), d, d + n);
}

class H264 : public Encoder {
public:
    // The order matters, as later steps override earlier ones: the preset fills everything, the
    // channel's values and rate control go on top, and the profile comes last to limit the result.
    H264(const VXI_VENC_CHN_ATTR_S &a) {
        Rc rc = RcOf(a);
        x264_param_default_preset(&p_, "ultrafast", "zerolatency");
        // One thread, together with zerolatency and no B-frames, makes each picture come back as a
        // finished frame from the same call.
        p_.i_threads = 1;
        p_.i_lookahead_threads = 1;
        p_.b_sliced_threads = 0;
        p_.i_width = static_cast<int>(a.u32PicWidth);
        p_.i_height = static_cast<int>(a.u32PicHeight);
        p_.i_csp = X264_CSP_NV12;
        p_.i_fps_num = rc.dst;
        p_.i_fps_den = 1;
        // One tick is one output frame, so pts_ can simply count up by 1.
        p_.i_timebase_num = 1;
        p_.i_timebase_den = rc.dst;
        p_.b_vfr_input = 0;
        // Parameter sets go out again with each key frame, so a reader can start at any IDR; Annex
        // B puts a start code before each NAL unit.
        p_.b_repeat_headers = 1;
        p_.b_annexb = 1;
        // With scene cuts off, key frames come every gop frames unless one is asked for.
        p_.i_keyint_max = static_cast<int>(rc.gop);
        p_.i_keyint_min = static_cast<int>(rc.gop);
        p_.i_scenecut_threshold = 0;
        p_.i_bframe = 0;
        p_.i_log_level = X264_LOG_NONE;
        ApplyRc(rc);
        static const char *const kProfiles[] = {"baseline", "main", "high"};
        // Profile numbers above 2 are taken as high.
        uint32_t profile = a.u32Profile < 3 ? a.u32Profile : 2;
        // The fast preset codes baseline tools only; main and high streams use
        // the tools that make a decoder see their profile.
        p_.b_cabac = profile >= 1;
        p_.analyse.b_transform_8x8 = profile >= 2;
        x264_param_apply_profile(&p_, kProfiles[profile]);
        enc_ = x264_encoder_open(&p_);
    }
    ~H264() override {
        if (enc_)
            x264_encoder_close(enc_);
    }
    bool ok() const { return enc_ != nullptr; }
    // Points x264 at the NV12 picture without copying it: chroma starts after stride * height
    // bytes of luma and has the same stride. The picture must have the size the encoder was opened
    // with. The NAL units are copied into out, because x264's buffer lasts only until the next
    // call.
    bool Encode(const Picture &p, bool idr, OutFrame &out) override {
        x264_picture_t in, o;
        x264_picture_init(&in);
        in.img.i_csp = X264_CSP_NV12;
        in.img.i_plane = 2;
        in.img.plane[0] = p.data;
        in.img.plane[1] = p.data + size_t(p.stride) * p.height;
        in.img.i_stride[0] = in.img.i_stride[1] = static_cast<int>(p.stride);
        in.i_pts = pts_++;
        in.i_type = idr ? X264_TYPE_IDR : X264_TYPE_AUTO;
        x264_nal_t *nals = nullptr;
        int n = 0;
        if (x264_encoder_encode(enc_, &nals, &n, &in, &o) < 0)
            return false;
        for (int i = 0; i < n; i++)
            AddPack(out, nals[i].p_payload, size_t(nals[i].i_payload), uint32_t(nals[i].i_type));
        return true;
    }
    // Changes the kept p_ and hands it over whole; any result but 0 makes Work open a new encoder.
    bool SetBitrate(const Rc &rc) override {
        ApplyRc(rc);
        return x264_encoder_reconfig(enc_, &p_) == 0;
    }

private:
    // With a fixed QP, 0 stands for 26. Otherwise CBR holds average and peak at kbps, while the
    // other modes aim at three quarters of the peak: maxKbps 4000 gives an average of 3000. The
    // VBV buffer equals one second at the peak rate.
    void ApplyRc(const Rc &rc) {
        if (rc.fixqp) {
            p_.rc.i_rc_method = X264_RC_CQP;
            p_.rc.i_qp_constant = rc.qp ? static_cast<int>(rc.qp) : 26;
            return;
        }
        p_.rc.i_rc_method = rc.crf ? X264_RC_CRF : X264_RC_ABR;
        p_.rc.f_rf_constant = 23;
        p_.rc.i_bitrate = static_cast<int>(rc.cbr ? rc.kbps : rc.maxKbps * 3 / 4);
        p_.rc.i_vbv_max_bitrate = static_cast<int>(rc.cbr ? rc.kbps : rc.maxKbps);
        p_.rc.i_vbv_buffer_size = p_.rc.i_vbv_max_bitrate;
    }
    x264_param_t p_{};
    x264_t *enc_ = nullptr;
    int64_t pts_ = 0;
};

class H265 : public Encoder {
public:
    // Follows the same plan as H264, but the library owns the layout of its structures: p_ is
    // allocated before the preset fills it, and pic_ is set up from the finished p_.
    H265(const VXI_VENC_CHN_ATTR_S &a) {
        Rc rc = RcOf(a);
        p_ = x265_param_alloc();
        x265_param_default_preset(p_, "ultrafast", "zerolatency");
        p_->sourceWidth = static_cast<int>(a.u32PicWidth);
        p_->sourceHeight = static_cast<int>(a.u32PicHeight);
        p_->internalCsp = X265_CSP_I420;
        p_->fpsNum = rc.dst;
        p_->fpsDenom = 1;
        p_->keyframeMax = static_cast<int>(rc.gop);
        p_->keyframeMin = static_cast<int>(rc.gop);
        p_->scenecutThreshold = 0;
        p_->bframes = 0;
        p_->bOpenGOP = 0;
        p_->bRepeatHeaders = 1;
        p_->bAnnexB = 1;
        p_->logLevel = X265_LOG_NONE;
        p_->frameNumThreads = 1;
        // Left alone, x265 sizes its thread pool by the number of CPUs, and that for every
        // channel.
        x265_param_parse(p_, "pools", "1");
        x265_param_parse(p_, "wpp", "0");
        // Same rate rules as H264::ApplyRc, except that QP 0 stands for 28.
        if (rc.fixqp) {
            p_->rc.rateControlMode = X265_RC_CQP;
            p_->rc.qp = rc.qp ? static_cast<int>(rc.qp) : 28;
        } else {
            p_->rc.rateControlMode = rc.crf ? X265_RC_CRF : X265_RC_ABR;
            p_->rc.bitrate = static_cast<int>(rc.cbr ? rc.kbps : rc.maxKbps * 3 / 4);
            p_->rc.vbvMaxBitrate = static_cast<int>(rc.cbr ? rc.kbps : rc.maxKbps);
            p_->rc.vbvBufferSize = p_->rc.vbvMaxBitrate;
        }
        enc_ = x265_encoder_open(p_);
        pic_ = x265_picture_alloc();
        x265_picture_init(p_, pic_);
        w_ = a.u32PicWidth;
        h_ = a.u32PicHeight;
        // One planar frame, used again for each picture: 1920x1080 takes 1920 * 1080 * 3 / 2 =
        // 3110400 bytes.
        i420_.resize(size_t(w_) * h_ * 3 / 2);
    }
    ~H265() override {
        // enc_ is null when opening failed; the picture and parameters are freed in either case.
        if (enc_)
            x265_encoder_close(enc_);
        x265_picture_free(pic_);
        x265_param_free(p_);
    }
    bool ok() const { return enc_ != nullptr; }
    bool Encode(const Picture &p, bool idr, OutFrame &out) override {
        // x265 takes planar 4:2:0 only.
        uint8_t *y = i420_.data(), *u = y + size_t(w_) * h_, *v = u + size_t(w_ / 2) * (h_ / 2);
        // Row by row, because the source stride can be wider than w_ while the planes are packed.
        for (uint32_t r = 0; r < h_; r++)
            memcpy(y + size_t(r) * w_, p.data + size_t(r) * p.stride, w_);
        const uint8_t *uv = p.data + size_t(p.stride) * p.height;
        for (uint32_t r = 0; r < h_ / 2; r++)
            for (uint32_t x = 0; x < w_ / 2; x++) {
                // NV12 stores U and V in turn: for x = 3, U is byte 6 of the row and V is byte 7.
                u[size_t(r) * (w_ / 2) + x] = uv[size_t(r) * p.stride + 2 * x];
                v[size_t(r) * (w_ / 2) + x] = uv[size_t(r) * p.stride + 2 * x + 1];
            }
        pic_->planes[0] = y;
        pic_->planes[1] = u;
        pic_->planes[2] = v;
        pic_->stride[0] = static_cast<int>(w_);
        pic_->stride[1] = pic_->stride[2] = static_cast<int>(w_ / 2);
        pic_->pts = pts_++;
        pic_->sliceType = idr ? X265_TYPE_IDR : X265_TYPE_AUTO;
        x265_nal *nals = nullptr;
        uint32_t n = 0;
        if (x265_encoder_encode(enc_, &nals, &n, pic_, nullptr) < 0)
            return false;
        for (uint32_t i = 0; i < n; i++)
            AddPack(out, nals[i].payload, nals[i].sizeBytes, PackType(nals[i].type));
        return true;
    }

private:
    // Packs carry the library's types: both IDR forms of the bitstream are its IDR slice.
    static uint32_t PackType(uint32_t nal) {
        return nal == NAL_UNIT_CODED_SLICE_IDR_N_LP ? uint32_t(VXI_H265E_NALU_IDRSLICE) : nal;
    }
    x265_param *p_ = nullptr;
    x265_encoder *enc_ = nullptr;
    x265_picture *pic_ = nullptr;
    uint32_t w_ = 0, h_ = 0;
    int64_t pts_ = 0;
    std::vector<uint8_t> i420_;
};

// mgr must stay the first member, since the error handler casts ci->err back to JpegErr.
struct JpegErr {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

class Jpeg : public Encoder {
public:
    // A quality factor of 0 stands for 80.
    explicit Jpeg(const VXI_VENC_CHN_ATTR_S &a) : quality_(a.u32Qfactor ? int(a.u32Qfactor) : 80) {}
    // Each picture becomes a complete JPEG image in one pack, so nothing carries over between
    // calls and the IDR flag has no use.
    bool Encode(const Picture &p, bool, OutFrame &out) override {
        jpeg_compress_struct c;
        JpegErr err;
        c.err = jpeg_std_error(&err.mgr);
        // libjpeg's default handler ends the process, so errors jump back to the setjmp below and
        // become a false result.
        err.mgr.error_exit = [](j_common_ptr ci) { longjmp(reinterpret_cast<JpegErr *>(ci->err)->jump, 1); };
        unsigned char *buf = nullptr;
        unsigned long len = 0;
        if (setjmp(err.jump)) {
            jpeg_destroy_compress(&c);
            free(buf);
            return false;
        }
        jpeg_create_compress(&c);
        // libjpeg allocates buf and grows it as needed; it is ours to free once AddPack has copied
        // the image.
        jpeg_mem_dest(&c, &buf, &len);
        c.image_width = p.width;
        c.image_height = p.height;
        c.input_components = 3;
        c.in_color_space = JCS_YCbCr;
        jpeg_set_defaults(&c);
        jpeg_set_colorspace(&c, JCS_YCbCr);
        jpeg_set_quality(&c, quality_, TRUE);
        // Raw input skips colour conversion and downsampling, as NV12 is already YCbCr 4:2:0. The
        // sampling factors 2 and 1 say that chroma has half the size in both directions.
        c.raw_data_in = TRUE;
        c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 2;
        for (int i = 1; i < 3; i++)
            c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
        c.dct_method = JDCT_IFAST;
        jpeg_start_compress(&c, TRUE);
        uint32_t cw = (p.width + 1) / 2;
        std::vector<uint8_t> cb(cw * 8), cr(cw * 8);
        const uint8_t *uv = p.data + size_t(p.stride) * p.height;
        JSAMPROW yrows[16], cbrows[8], crrows[8];
        JSAMPARRAY planes[3] = {yrows, cbrows, crrows};
        // Each round hands over 16 luma and 8 chroma rows, and libjpeg moves next_scanline on by
        // 16.
        while (c.next_scanline < c.image_height) {
            uint32_t y0 = c.next_scanline;
            for (int r = 0; r < 16; r++) {
                // Repeats the last row to fill the last round: with height 1080 it starts at 1072,
                // and rows 1080 to 1087 all point at row 1079.
                uint32_t y = std::min(y0 + r, p.height - 1);
                yrows[r] = const_cast<uint8_t *>(p.data + size_t(y) * p.stride);
            }
            for (int r = 0; r < 8; r++) {
                // The same for chroma: that round starts at 536, and rows 540 to 543 repeat row
                // 539.
                uint32_t y = std::min(y0 / 2 + r, p.height / 2 - 1);
                for (uint32_t x = 0; x < cw; x++) {
                    cb[r * cw + x] = uv[size_t(y) * p.stride + 2 * x];
                    cr[r * cw + x] = uv[size_t(y) * p.stride + 2 * x + 1];
                }
                cbrows[r] = &cb[r * cw];
                crrows[r] = &cr[r * cw];
            }
            jpeg_write_raw_data(&c, planes, 16);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        AddPack(out, buf, len, VXI_JPEGE_PACK_PIC);
        free(buf);
        return true;
    }

private:
    int quality_;
};

// Gives null when the library refuses the settings; Work then drops the picture and tries again
// with the next one.
std::unique_ptr<Encoder> MakeEncoder(const VXI_VENC_CHN_ATTR_S &a) {
    if (a.enType == VXI_PT_H264) {
        auto e = std::make_unique<H264>(a);
        if (e->ok())
            return e;
    } else if (a.enType == VXI_PT_H265) {
        auto e = std::make_unique<H265>(a);
        if (e->ok())
            return e;
    } else {
        return std::make_unique<Jpeg>(a);
    }
    return nullptr;
}

/* ---- channels ---- */

struct Chn {
    int id = 0;
    VXI_VENC_CHN_ATTR_S attr{};
    bool recv = false;
    std::mutex mu;
    // inCv serves both ends of the input queue, the worker waiting for a picture and a sender
    // waiting for room; outCv wakes readers.
    std::condition_variable inCv, outCv;
    std::deque<PicturePtr> in;
    std::deque<OutFrame> out;
    // True from VXI_VENC_GetStream to VXI_VENC_ReleaseStream: packs of the front frame are on
    // loan, and it must not be dropped.
    bool outstanding = false;
    uint32_t lastGiven = 0;
    uint32_t seq = 0;
    bool quit = false;
    // Asks for a key frame at the next encoded picture; it starts true, as a stream has to begin
    // with one.
    bool idr = true;
    // Asks the worker to apply a changed attr. With rateOnly also set, it first tries to do so
    // without a new encoder.
    bool reopen = true;
    bool rateOnly = false;
    // Used by the worker alone, so it needs no lock.
    uint32_t acc = 0;
    std::thread worker;
};

struct VencState {
    // Shared pointers, so that a caller waiting in VXI_VENC_SendFrame or VXI_VENC_GetStream keeps
    // its channel alive while the table lets go of it.
    std::shared_ptr<Chn> chn[VXI_VENC_MAX_CHN];
};

VencState &E() {
    static VencState *s = new VencState;
    return *s;
}

// Does not wait for room, unlike VXI_VENC_SendFrame, so it can be called with Lock() held. A
// channel that is not receiving ignores the picture.
void Push(Chn &c, const PicturePtr &p) {
    std::lock_guard<std::mutex> g(c.mu);
    if (!c.recv)
        return;
    c.in.push_back(p);
    while (c.in.size() > kInDepth)
        c.in.pop_front();  // a slow encoder loses the oldest input
    c.inCv.notify_one();
}

// Body of a channel's thread. The encoder is local to it and needs no lock; settings and flags are
// copied under mu at the start of a round, so encoding does not hold up control calls. The raw
// pointer is good because StopChn joins the thread before giving up its reference.
void Work(Chn *c) {
    std::unique_ptr<Encoder> enc;
    for (;;) {
        PicturePtr pic;
        VXI_VENC_CHN_ATTR_S attr;
        bool idr, reopen, rateOnly;
        {
            std::unique_lock<std::mutex> g(c->mu);
            c->inCv.wait(g, [&] { return c->quit || !c->in.empty(); });
            // Quit wins over queued pictures, which are no longer encoded.
            if (c->quit)
                return;
            pic = c->in.front();
            c->in.pop_front();
            c->inCv.notify_all();  // room for a waiting sender
            attr = c->attr;
            idr = c->idr;
            reopen = c->reopen;
            rateOnly = c->rateOnly;
        }
        // Channels scaled from this one get its input.
        {
            // Comes before the frame rate step, so a derived channel sees each picture this one
            // takes and thins them out by its own rates. Lock() keeps the table still during the
            // walk, and the channel's own mu has been let go by now, which keeps the lock order.
            std::lock_guard<std::recursive_mutex> g(Lock());
            for (auto &d : E().chn)
                if (d && d.get() != c && d->attr.bScaleFromChn && d->attr.u32SrcChn == uint32_t(c->id)) {
                    auto scaled = NewPrivatePicture(d->attr.u32PicWidth, d->attr.u32PicHeight);
                    ScaleNv12(*pic, *scaled);
                    scaled->pts = pic->pts;
                    Push(*d, scaled);
                }
        }
        Rc rc = RcOf(attr);
        bool jpeg = attr.enType == VXI_PT_JPEG || attr.enType == VXI_PT_MJPEG;
        if (!jpeg && rc.dst < rc.src) {  // keep dst of every src frames
            // With src 25 and dst 15, acc reaches 15, 30, 20, 35 and 25: the second, fourth and
            // fifth of five pictures pass, and acc is back at 0. A skipped picture leaves before
            // the flags are cleared, so a requested key frame waits for the next one that passes.
            c->acc += rc.dst;
            if (c->acc < rc.src)
                continue;
            c->acc -= rc.src;
        }
        // If the encoder refuses the new rate, reopen stays true and the next step replaces it.
        if (reopen && rateOnly && enc && enc->SetBitrate(rc)) {
            reopen = false;
        }
        if (reopen || !enc) {
            // Also reached when an earlier attempt left no encoder. A new encoder starts a new
            // stream, hence the key frame.
            enc = MakeEncoder(attr);
            idr = true;
        }
        {
            std::lock_guard<std::mutex> g(c->mu);
            c->reopen = c->rateOnly = false;
            c->idr = false;
        }
        if (!enc)
            continue;
        PicturePtr work = pic;
        VXI_CHN_S self{VXI_ID_VENC, 0, c->id};
        // The input can have any size, but the encoder reads exactly the size it was opened with.
        if (pic->width != attr.u32PicWidth || pic->height != attr.u32PicHeight) {
            work = NewPrivatePicture(attr.u32PicWidth, attr.u32PicHeight);
            ScaleNv12(*pic, *work);
            work->pts = pic->pts;
        }
        if (HasRegions(self)) {
            if (work == pic) {  // the input is shared with other sinks: draw on a copy
                work = NewPrivatePicture(pic->width, pic->height);
                for (uint32_t r = 0; r < pic->height * 3 / 2; r++)
                    memcpy(work->data + size_t(r) * work->stride, pic->data + size_t(r) * pic->stride,
                           pic->width);
                work->pts = pic->pts;
            }
            DrawRegions(self, *work);
        }
        OutFrame out;
        out.pts = pic->pts;
        // A picture that gives no packs is not queued, so each queued frame has at least one for
        // the reader.
        if (!enc->Encode(*work, idr, out) || out.packs.empty())
            continue;
        std::lock_guard<std::mutex> g(c->mu);
        c->out.push_back(std::move(out));
        while (c->out.size() > kOutDepth) {
            if (c->outstanding) {  // keep the frame being read
                // The frame on loan is at the front, so the one behind it goes instead. The erase
                // may move the front entry, but its data vector keeps its buffer, and the
                // addresses given out stay good.
                c->out.erase(c->out.begin() + 1);
            } else {
                c->out.pop_front();
            }
        }
        c->outCv.notify_all();
    }
}

// Call with Lock() held, as it reads the table. The order of the tests sets which error wins: a
// bad number, then a system not started, then a missing channel.
int32_t ChnErr(int32_t ch) {
    if (ch < 0 || ch >= VXI_VENC_MAX_CHN)
        return Err(VXI_ID_VENC, VXI_EN_INVALID_CHNID);
    if (!SysReady())
        return Err(VXI_ID_VENC, VXI_EN_NOTREADY);
    return E().chn[ch] ? 0 : Err(VXI_ID_VENC, VXI_EN_UNEXIST);
}

// Call without Lock(): the worker may be waiting for it, and the join would never end. quit is set
// under mu so that a thread about to wait cannot miss it, and both conditions are signalled so
// that senders and readers leave as well.
void StopChn(std::shared_ptr<Chn> c) {
    if (!c)
        return;
    {
        std::lock_guard<std::mutex> g(c->mu);
        c->quit = true;
        c->inCv.notify_all();
        c->outCv.notify_all();
    }
    if (c->worker.joinable())
        c->worker.join();
}

}  // namespace

// A channel that does not exist is passed over without an error.
void VencDeliver(int ch, const PicturePtr &p) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (ch < 0 || ch >= VXI_VENC_MAX_CHN || !E().chn[ch])
        return;
    Push(*E().chn[ch], p);
}

// Empties the table under the lock and joins outside it. Free slots give null entries, which
// StopChn ignores.
void VencStopAll() {
    std::vector<std::shared_ptr<Chn>> gone;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        for (auto &c : E().chn)
            gone.push_back(std::move(c));
    }
    for (auto &c : gone)
        StopChn(std::move(c));
}

}  // namespace vxi

using namespace vxi;

extern "C" int32_t VXI_VENC_CreateChn(int32_t ch, const VXI_VENC_CHN_ATTR_S *a) {
    VXI_ENTER("VXI_VENC_CreateChn", "%d %u %u %u %u", ch, a ? a->enType : 0, a ? a->u32PicWidth : 0,
              a ? a->u32PicHeight : 0, a ? a->enRcMode : 0);
    if (ch < 0 || ch >= VXI_VENC_MAX_CHN)
        VXI_RETURN("VXI_VENC_CreateChn", Err(VXI_ID_VENC, VXI_EN_INVALID_CHNID));
    if (!a)
        VXI_RETURN("VXI_VENC_CreateChn", Err(VXI_ID_VENC, VXI_EN_NULL_PTR));
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (!SysReady())
        VXI_RETURN("VXI_VENC_CreateChn", Err(VXI_ID_VENC, VXI_EN_NOTREADY));
    if (E().chn[ch])
        VXI_RETURN("VXI_VENC_CreateChn", Err(VXI_ID_VENC, VXI_EN_EXIST));
    if (int32_t e = CheckAttr(*a))
        VXI_RETURN("VXI_VENC_CreateChn", e);
    // The source has to be another channel that already exists, so it must be created first.
    if (a->bScaleFromChn) {
        uint32_t src = a->u32SrcChn;
        if (src >= VXI_VENC_MAX_CHN || int32_t(src) == ch)
            VXI_RETURN("VXI_VENC_CreateChn", Err(VXI_ID_VENC, VXI_EN_ILLEGAL_PARAM));
        if (!E().chn[src])
            VXI_RETURN("VXI_VENC_CreateChn", Err(VXI_ID_VENC, VXI_EN_UNEXIST));
    }
    auto c = std::make_shared<Chn>();
    c->id = ch;
    c->attr = *a;
    Chn *raw = c.get();
    // The worker sleeps until pictures are let in, and the encoder is opened only with the first
    // one. Settings that the codec library refuses therefore do not show up as an error here.
    c->worker = std::thread(Work, raw);
    E().chn[ch] = std::move(c);
    VXI_RETURN("VXI_VENC_CreateChn", 0);
}

// The channel must be stopped and unbound first. It leaves the table under the lock and is joined
// without it, for the reason given at StopChn.
extern "C" int32_t VXI_VENC_DestroyChn(int32_t ch) {
    VXI_ENTER("VXI_VENC_DestroyChn", "%d", ch);
    std::shared_ptr<Chn> gone;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        if (int32_t e = ChnErr(ch))
            VXI_RETURN("VXI_VENC_DestroyChn", e);
        Chn &c = *E().chn[ch];
        {
            std::lock_guard<std::mutex> q(c.mu);
            if (c.recv)
                VXI_RETURN("VXI_VENC_DestroyChn", Err(VXI_ID_VENC, VXI_EN_NOT_PERM));
        }
        if (IsBound({VXI_ID_VENC, 0, ch}))
            VXI_RETURN("VXI_VENC_DestroyChn", Err(VXI_ID_VENC, VXI_EN_NOT_PERM));
        gone = std::move(E().chn[ch]);
    }
    StopChn(std::move(gone));
    VXI_RETURN("VXI_VENC_DestroyChn", 0);
}

extern "C" int32_t VXI_VENC_GetChnAttr(int32_t ch, VXI_VENC_CHN_ATTR_S *a) {
    VXI_ENTER("VXI_VENC_GetChnAttr", "%d", ch);
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (int32_t e = ChnErr(ch))
        VXI_RETURN("VXI_VENC_GetChnAttr", e);
    if (!a)
        VXI_RETURN("VXI_VENC_GetChnAttr", Err(VXI_ID_VENC, VXI_EN_NULL_PTR));
    // Takes mu as well as Lock(), because the worker reads attr under mu alone.
    std::lock_guard<std::mutex> q(E().chn[ch]->mu);
    *a = E().chn[ch]->attr;
    VXI_RETURN("VXI_VENC_GetChnAttr", 0);
}

extern "C" int32_t VXI_VENC_SetChnAttr(int32_t ch, const VXI_VENC_CHN_ATTR_S *a) {
    VXI_ENTER("VXI_VENC_SetChnAttr", "%d %u %u %u", ch, a ? a->enType : 0, a ? a->u32PicWidth : 0,
              a ? a->u32PicHeight : 0);
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (int32_t e = ChnErr(ch))
        VXI_RETURN("VXI_VENC_SetChnAttr", e);
    if (!a)
        VXI_RETURN("VXI_VENC_SetChnAttr", Err(VXI_ID_VENC, VXI_EN_NULL_PTR));
    if (int32_t e = CheckAttr(*a))
        VXI_RETURN("VXI_VENC_SetChnAttr", e);
    Chn &c = *E().chn[ch];
    std::lock_guard<std::mutex> q(c.mu);
    // The codec and the scaling switch are fixed at creation; a change of either needs a new
    // channel.
    if (a->enType != c.attr.enType || a->bScaleFromChn != c.attr.bScaleFromChn)
        VXI_RETURN("VXI_VENC_SetChnAttr", Err(VXI_ID_VENC, VXI_EN_NOT_SUPPORT));
    // Only the bit rate changed: the encoder takes it without a new key frame.
    VXI_VENC_CHN_ATTR_S old = c.attr;
    Rc o = RcOf(old), n = RcOf(*a);
    // With the new union put into the old copy, memcmp compares all the other fields; the RcOf
    // results then show whether gop, frame rates or mode changed within the union. Going from 4000
    // to 2000 kbps alone sets rateOnly, while a new gop does not. H.264 only, as H265 has no
    // SetBitrate of its own.
    old.unRc = a->unRc;
    bool rateOnly = memcmp(&old, a, sizeof(old)) == 0 && o.gop == n.gop && o.src == n.src && o.dst == n.dst &&
                    o.fixqp == n.fixqp && o.crf == n.crf && o.cbr == n.cbr && c.attr.enType == VXI_PT_H264;
    c.attr = *a;
    // Nothing is applied here; the worker picks it up with a later picture.
    c.reopen = true;
    c.rateOnly = rateOnly;
    VXI_RETURN("VXI_VENC_SetChnAttr", 0);
}

extern "C" int32_t VXI_VENC_StartRecvFrame(int32_t ch, const VXI_VENC_RECV_PIC_PARAM_S *p) {
    VXI_ENTER("VXI_VENC_StartRecvFrame", "%d %d", ch, p ? p->s32RecvPicNum : 0);
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (int32_t e = ChnErr(ch))
        VXI_RETURN("VXI_VENC_StartRecvFrame", e);
    if (!p)
        VXI_RETURN("VXI_VENC_StartRecvFrame", Err(VXI_ID_VENC, VXI_EN_NULL_PTR));
    Chn &c = *E().chn[ch];
    std::lock_guard<std::mutex> q(c.mu);
    if (c.recv)
        VXI_RETURN("VXI_VENC_StartRecvFrame", Err(VXI_ID_VENC, VXI_EN_EXIST));
    c.recv = true;
    // Makes the first frame after a start decodable on its own.
    c.idr = true;
    VXI_RETURN("VXI_VENC_StartRecvFrame", 0);
}

extern "C" int32_t VXI_VENC_StopRecvFrame(int32_t ch) {
    VXI_ENTER("VXI_VENC_StopRecvFrame", "%d", ch);
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (int32_t e = ChnErr(ch))
        VXI_RETURN("VXI_VENC_StopRecvFrame", e);
    Chn &c = *E().chn[ch];
    std::lock_guard<std::mutex> q(c.mu);
    if (!c.recv)
        VXI_RETURN("VXI_VENC_StopRecvFrame", Err(VXI_ID_VENC, VXI_EN_NOTREADY));
    c.recv = false;
    // Pictures still waiting are dropped, while finished frames stay in out for the reader.
    c.in.clear();
    VXI_RETURN("VXI_VENC_StopRecvFrame", 0);
}

extern "C" int32_t VXI_VENC_RequestIDR(int32_t ch, uint32_t instant) {
    VXI_ENTER("VXI_VENC_RequestIDR", "%d %u", ch, instant);
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (int32_t e = ChnErr(ch))
        VXI_RETURN("VXI_VENC_RequestIDR", e);
    std::lock_guard<std::mutex> q(E().chn[ch]->mu);
    // Taken up by the next picture that is encoded, so several requests before it give one key
    // frame.
    E().chn[ch]->idr = true;
    VXI_RETURN("VXI_VENC_RequestIDR", 0);
}

// Lock() is let go before the wait, which may be long. A negative ms waits without limit, 0 only
// looks, and a positive value is the limit in milliseconds. A full queue drops nothing, unlike
// Push: the sender gets VXI_EN_BUF_FULL.
extern "C" int32_t VXI_VENC_SendFrame(int32_t ch, const VXI_VIDEO_FRAME_S *f, int32_t ms) {
    VXI_ENTER("VXI_VENC_SendFrame", "%d %u %u %d", ch, f ? f->u32Width : 0, f ? f->u32Height : 0, ms);
    std::shared_ptr<Chn> c;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        if (int32_t e = ChnErr(ch))
            VXI_RETURN("VXI_VENC_SendFrame", e);
        c = E().chn[ch];
    }
    if (!f)
        VXI_RETURN("VXI_VENC_SendFrame", Err(VXI_ID_VENC, VXI_EN_NULL_PTR));
    PicturePtr p = CopyFrame(f);
    if (!p)
        VXI_RETURN("VXI_VENC_SendFrame", Err(VXI_ID_VENC, VXI_EN_ILLEGAL_PARAM));
    // A time of 0 counts as not set and becomes the current media time.
    if (!p->pts)
        p->pts = NowUs();
    std::unique_lock<std::mutex> q(c->mu);
    if (!c->recv)
        VXI_RETURN("VXI_VENC_SendFrame", Err(VXI_ID_VENC, VXI_EN_NOTREADY));
    auto room = [&] { return c->in.size() < kInDepth || c->quit; };
    if (ms < 0)
        c->inCv.wait(q, room);
    else
        c->inCv.wait_for(q, std::chrono::milliseconds(ms), room);
    // room is also true on quit, so quit needs its own test to keep pictures out of a channel that
    // is going away.
    if (!room() || c->quit)
        VXI_RETURN("VXI_VENC_SendFrame", Err(VXI_ID_VENC, VXI_EN_BUF_FULL));
    c->in.push_back(p);
    c->inCv.notify_all();
    VXI_RETURN("VXI_VENC_SendFrame", 0);
}

// Lends out packs of the front frame: the addresses point into the queue's own memory and hold
// until VXI_VENC_ReleaseStream. Only one loan at a time is allowed. ms works as in
// VXI_VENC_SendFrame, and frames already queued are returned without waiting.
extern "C" int32_t VXI_VENC_GetStream(int32_t ch, VXI_VENC_STREAM_S *st, int32_t ms) {
    VXI_ENTER("VXI_VENC_GetStream", "%d %d", ch, ms);
    std::shared_ptr<Chn> c;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        if (int32_t e = ChnErr(ch))
            VXI_RETURN("VXI_VENC_GetStream", e);
        c = E().chn[ch];
    }
    if (!st || !st->pstPack || st->u32PackCount == 0)
        VXI_RETURN("VXI_VENC_GetStream", Err(VXI_ID_VENC, VXI_EN_NULL_PTR));
    std::unique_lock<std::mutex> q(c->mu);
    if (c->outstanding)
        VXI_RETURN("VXI_VENC_GetStream", Err(VXI_ID_VENC, VXI_EN_NOT_PERM));
    auto ready = [&] { return !c->out.empty() || c->quit; };
    if (ms < 0)
        c->outCv.wait(q, ready);
    else if (ms > 0)
        c->outCv.wait_for(q, std::chrono::milliseconds(ms), ready);
    if (c->out.empty())
        VXI_RETURN("VXI_VENC_GetStream", Err(VXI_ID_VENC, VXI_EN_BUF_EMPTY));
    OutFrame &o = c->out.front();
    // A small array gets the frame in parts: with 5 packs and room for 2, three calls give 2, 2
    // and 1, with a release between them, and only the fifth pack has bFrameEnd set.
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(st->u32PackCount, o.packs.size() - o.given));
    for (uint32_t i = 0; i < n; i++) {
        const Pack &pk = o.packs[o.given + i];
        VXI_VENC_PACK_S &d = st->pstPack[i];
        memset(&d, 0, sizeof(d));
        d.pu8Addr = o.data.data() + pk.off;
        d.u32Len = static_cast<uint32_t>(pk.len);
        d.u64PTS = o.pts;
        d.u32DataType = pk.type;
        d.bFrameEnd = o.given + i + 1 == o.packs.size();
    }
    // A zeroed pack marks the end where there is room for it; a full array has none, so readers
    // must go by u32PackCount.
    if (n < st->u32PackCount)
        memset(&st->pstPack[n], 0, sizeof(VXI_VENC_PACK_S));
    st->u32PackCount = n;
    // Counts successful calls and not frames: a frame read in three parts uses three numbers.
    st->u32Seq = c->seq++;
    c->lastGiven = n;
    c->outstanding = true;
    VXI_RETURN("VXI_VENC_GetStream", 0);
}

// Goes by lastGiven of the last VXI_VENC_GetStream and not by the contents of st. The frame leaves
// the queue once all its packs are read; until then the next call continues with the rest of it.
extern "C" int32_t VXI_VENC_ReleaseStream(int32_t ch, VXI_VENC_STREAM_S *st) {
    VXI_ENTER("VXI_VENC_ReleaseStream", "%d", ch);
    std::shared_ptr<Chn> c;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        if (int32_t e = ChnErr(ch))
            VXI_RETURN("VXI_VENC_ReleaseStream", e);
        c = E().chn[ch];
    }
    if (!st)
        VXI_RETURN("VXI_VENC_ReleaseStream", Err(VXI_ID_VENC, VXI_EN_NULL_PTR));
    std::lock_guard<std::mutex> q(c->mu);
    if (!c->outstanding || c->out.empty())
        VXI_RETURN("VXI_VENC_ReleaseStream", Err(VXI_ID_VENC, VXI_EN_NOT_PERM));
    OutFrame &o = c->out.front();
    o.given += c->lastGiven;
    if (o.given >= o.packs.size())
        c->out.pop_front();
    c->outstanding = false;
    VXI_RETURN("VXI_VENC_ReleaseStream", 0);
}
