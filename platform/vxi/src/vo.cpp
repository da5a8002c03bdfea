/*
 * Video output: device, layer and channel state machines; the channel keeps
 * the last picture it was given, which VXI_SIM_VoSnapshot writes as a PNG
 * (and, for a daemon's tests, the channel itself once a second to
 * IPCAM_VXI_VO_SNAPSHOT).
 */
#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vxi_core.h"
#include "vxi_sim.h"

namespace vxi {
namespace {

// Models one output device with one layer and one channel as a set of flags, driven by C calls
// whose bodies mostly come from the VO_STEP macro. From a reset they succeed in this order: device
// attributes, device on, layer attributes, layer on, channel attributes, channel on. Going down
// runs the other way, since a stage refuses to switch off while the one above it is on. A sent
// frame is copied, stored as the shown picture by VoDeliver and, like a requested snapshot,
// encoded by WritePng. The state is shared between threads and is touched under Lock().
struct VoState {
    bool pubSet = false, enabled = false;
    bool layerSet = false, layerOn = false;
    bool chnSet = false, chnOn = false;
    VXI_VO_LAYER_ATTR_S layer{};
    PicturePtr shown;
};

// Allocated on first use and never deleted, so no destructor tears the state down at exit while
// another thread may still be calling in.
VoState &O() {
    static auto *s = new VoState;
    return *s;
}

// Answers a wrong device id and a wrong layer id alike; the channel calls return
// VXI_EN_INVALID_CHNID instead, even when it is the layer that is wrong.
const int32_t kBadDev = VXI_ERR_CODE(VXI_ID_VO, VXI_EN_INVALID_DEVID);

bool WritePng(const Picture &p, const char *path) {
    FILE *f = fopen(path, "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // With no handlers of its own, libpng reports an error by jumping back to this setjmp, so a
    // failure in any later png call lands in this cleanup. The null tests come first because
    // png_jmpbuf needs a valid png.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, p.width, p.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(size_t(p.width) * 3);
    // The interleaved chroma plane starts right after height rows of stride bytes, padding
    // included.
    const uint8_t *uv = p.data + size_t(p.stride) * p.height;
    for (uint32_t y = 0; y < p.height; y++) {
        for (uint32_t x = 0; x < p.width; x++) {
            int Y = p.data[size_t(y) * p.stride + x] - 16;
            // Each 2 x 2 block of pixels shares one U, V pair: x = 5, y = 7 reads chroma row 3, U
            // at byte 4 and V at byte 5.
            int U = uv[size_t(y / 2) * p.stride + (x & ~1u)] - 128;
            int V = uv[size_t(y / 2) * p.stride + (x & ~1u) + 1] - 128;
            auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
            // BT.601 video range in 8-bit fixed point, where + 128 rounds before the shift. With
            // neutral chroma, luma 16 gives 0 and 235 gives 65390 >> 8 = 255; luma 255 would give
            // 278, hence the clamp.
            row[x * 3] = clamp((298 * Y + 409 * V + 128) >> 8);
            row[x * 3 + 1] = clamp((298 * Y - 100 * U - 208 * V + 128) >> 8);
            row[x * 3 + 2] = clamp((298 * Y + 516 * U + 128) >> 8);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may not reach the disk until the close, so its result decides success too.
    return fclose(f) == 0;
}

// The shown picture to IPCAM_VXI_VO_SNAPSHOT at most once a second, replaced
// whole so that a reader never sees half a file.
void SnapshotToFile(const PicturePtr &p) {
    // Read once per process; changing the variable after the first call has no effect.
    static const char *path = getenv("IPCAM_VXI_VO_SNAPSHOT");
    static std::mutex mu;
    static std::chrono::steady_clock::time_point last;
    if (!path || !*path)
        return;
    // If another thread is already writing, this picture is skipped rather than making the sender
    // wait for a PNG encode.
    std::unique_lock<std::mutex> g(mu, std::try_to_lock);
    const auto now = std::chrono::steady_clock::now();
    // The lock test comes first because last is guarded by mu. A zero last means nothing was tried
    // yet, so the first picture passes at once.
    if (!g.owns_lock() || (last.time_since_epoch().count() && now - last < std::chrono::seconds(1)))
        return;
    // Set before the write, so a failed attempt also waits a full second before the next.
    last = now;
    // The temporary file sits beside the target, which keeps the rename within one file system,
    // where it replaces the old file in one step.
    const std::string tmp = std::string(path) + ".tmp";
    if (WritePng(*p, tmp.c_str()))
        rename(tmp.c_str(), path);
}

}  // namespace

// Pictures for another channel number, or arriving while the channel is off, are dropped silently.
// Storing p releases this channel's hold on the previous picture.
void VoDeliver(int chn, const PicturePtr &p) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (chn == 0 && O().chnOn)
        O().shown = p;
}

void ResetVo() {
    std::lock_guard<std::recursive_mutex> g(Lock());
    // Assigning a fresh state clears every flag, bypassing the order the API calls enforce, and
    // lets go of the shown picture.
    O() = VoState{};
}

}  // namespace vxi

using namespace vxi;

// Forms a whole function body. The call is recorded, and an injected fault returned, before the
// lock is taken or any state looked at; then come the readiness test, check and body. Since check
// and body are macro arguments, a comma outside parentheses would split them, which is why bodies
// with two assignments are wrapped in parentheses.
#define VO_STEP(fn, argfmt, arg, check, body)                \
    {                                                        \
        VXI_ENTER(fn, argfmt, arg);                          \
        std::lock_guard<std::recursive_mutex> g(Lock());     \
        VoState &s = O();                                    \
        (void)s;                                             \
        if (!SysReady())                                     \
            VXI_RETURN(fn, Err(VXI_ID_VO, VXI_EN_NOTREADY)); \
        check;                                               \
        body;                                                \
        VXI_RETURN(fn, 0);                                   \
    }

// The attributes are validated but not stored; pubSet just notes that they were given. Switching a
// stage off leaves its "set" flag alone, so it can be enabled again without new attributes.
// Enabling twice answers VXI_EN_EXIST, disabling what is off VXI_EN_UNEXIST.
extern "C" int32_t VXI_VO_SetPubAttr(int32_t d, const VXI_VO_PUB_ATTR_S *a)
    VO_STEP("VXI_VO_SetPubAttr", "%d", d, if (d != 0) VXI_RETURN("VXI_VO_SetPubAttr", kBadDev);
            if (!a) VXI_RETURN("VXI_VO_SetPubAttr", Err(VXI_ID_VO, VXI_EN_NULL_PTR));
            if (a->enIntfType > 2) VXI_RETURN("VXI_VO_SetPubAttr", Err(VXI_ID_VO, VXI_EN_ILLEGAL_PARAM));
            if (s.enabled) VXI_RETURN("VXI_VO_SetPubAttr", Err(VXI_ID_VO, VXI_EN_NOT_PERM)), s.pubSet = true)

        extern "C" int32_t
    VXI_VO_Enable(int32_t d)
        VO_STEP("VXI_VO_Enable", "%d", d, if (d != 0) VXI_RETURN("VXI_VO_Enable", kBadDev);
                if (!s.pubSet) VXI_RETURN("VXI_VO_Enable", Err(VXI_ID_VO, VXI_EN_NOT_CONFIG));
                if (s.enabled) VXI_RETURN("VXI_VO_Enable", Err(VXI_ID_VO, VXI_EN_EXIST)), s.enabled = true)

            extern "C" int32_t VXI_VO_Disable(int32_t d)
                VO_STEP("VXI_VO_Disable", "%d", d, if (d != 0) VXI_RETURN("VXI_VO_Disable", kBadDev);
                        if (!s.enabled) VXI_RETURN("VXI_VO_Disable", Err(VXI_ID_VO, VXI_EN_UNEXIST));
                        if (s.layerOn) VXI_RETURN("VXI_VO_Disable", Err(VXI_ID_VO, VXI_EN_NOT_PERM)),
                        s.enabled = false)

                    extern "C" int32_t
    VXI_VO_SetVideoLayerAttr(int32_t l, const VXI_VO_LAYER_ATTR_S *a) VO_STEP(
        "VXI_VO_SetVideoLayerAttr", "%d", l, if (l != 0) VXI_RETURN("VXI_VO_SetVideoLayerAttr", kBadDev);
        if (!a) VXI_RETURN("VXI_VO_SetVideoLayerAttr", Err(VXI_ID_VO, VXI_EN_NULL_PTR));
        if (!s.enabled) VXI_RETURN("VXI_VO_SetVideoLayerAttr", Err(VXI_ID_VO, VXI_EN_NOTREADY));
        if (s.layerOn) VXI_RETURN("VXI_VO_SetVideoLayerAttr", Err(VXI_ID_VO, VXI_EN_NOT_PERM));
        if (a->u32ImageWidth == 0 || a->u32ImageHeight == 0 || a->u32DispWidth == 0 || a->u32DispHeight == 0)
            VXI_RETURN("VXI_VO_SetVideoLayerAttr", Err(VXI_ID_VO, VXI_EN_ILLEGAL_PARAM)),
        (s.layer = *a, s.layerSet = true))

        extern "C" int32_t VXI_VO_EnableVideoLayer(int32_t l)
            VO_STEP("VXI_VO_EnableVideoLayer", "%d", l,
                    if (l != 0) VXI_RETURN("VXI_VO_EnableVideoLayer", kBadDev);
                    if (!s.layerSet) VXI_RETURN("VXI_VO_EnableVideoLayer", Err(VXI_ID_VO, VXI_EN_NOT_CONFIG));
                    if (s.layerOn) VXI_RETURN("VXI_VO_EnableVideoLayer", Err(VXI_ID_VO, VXI_EN_EXIST)),
                    s.layerOn = true)

                extern "C" int32_t
    VXI_VO_DisableVideoLayer(int32_t l)
        VO_STEP("VXI_VO_DisableVideoLayer", "%d", l,
                if (l != 0) VXI_RETURN("VXI_VO_DisableVideoLayer", kBadDev);
                if (!s.layerOn) VXI_RETURN("VXI_VO_DisableVideoLayer", Err(VXI_ID_VO, VXI_EN_UNEXIST));
                if (s.chnOn) VXI_RETURN("VXI_VO_DisableVideoLayer", Err(VXI_ID_VO, VXI_EN_NOT_PERM)),
                s.layerOn = false)

            extern "C" int32_t
    VXI_VO_SetChnAttr(int32_t l, int32_t c, const VXI_VO_CHN_ATTR_S *a)
        VO_STEP("VXI_VO_SetChnAttr", "%d", c,
                if (l != 0 || c != 0) VXI_RETURN("VXI_VO_SetChnAttr", Err(VXI_ID_VO, VXI_EN_INVALID_CHNID));
                if (!a) VXI_RETURN("VXI_VO_SetChnAttr", Err(VXI_ID_VO, VXI_EN_NULL_PTR));
                if (!s.layerOn) VXI_RETURN("VXI_VO_SetChnAttr", Err(VXI_ID_VO, VXI_EN_NOTREADY));
                if (s.chnOn) VXI_RETURN("VXI_VO_SetChnAttr", Err(VXI_ID_VO, VXI_EN_NOT_PERM)),
                s.chnSet = true)

            extern "C" int32_t
    VXI_VO_EnableChn(int32_t l, int32_t c)
        VO_STEP("VXI_VO_EnableChn", "%d", c,
                if (l != 0 || c != 0) VXI_RETURN("VXI_VO_EnableChn", Err(VXI_ID_VO, VXI_EN_INVALID_CHNID));
                if (!s.chnSet) VXI_RETURN("VXI_VO_EnableChn", Err(VXI_ID_VO, VXI_EN_NOT_CONFIG));
                if (s.chnOn) VXI_RETURN("VXI_VO_EnableChn", Err(VXI_ID_VO, VXI_EN_EXIST)), s.chnOn = true)

            extern "C" int32_t
    VXI_VO_DisableChn(int32_t l, int32_t c)
        VO_STEP("VXI_VO_DisableChn", "%d", c,
                if (l != 0 || c != 0) VXI_RETURN("VXI_VO_DisableChn", Err(VXI_ID_VO, VXI_EN_INVALID_CHNID));
                if (!s.chnOn) VXI_RETURN("VXI_VO_DisableChn", Err(VXI_ID_VO, VXI_EN_UNEXIST)),
                (s.chnOn = false, s.shown.reset()))

            extern "C" int32_t
    VXI_VO_SendFrame(int32_t l, int32_t c, const VXI_VIDEO_FRAME_S *f, int32_t ms) {
    // The timeout ms goes into the call record; nothing here waits on it.
    VXI_ENTER("VXI_VO_SendFrame", "%d %d %d", l, c, ms);
    if (l != 0 || c != 0)
        VXI_RETURN("VXI_VO_SendFrame", Err(VXI_ID_VO, VXI_EN_INVALID_CHNID));
    if (!f)
        VXI_RETURN("VXI_VO_SendFrame", Err(VXI_ID_VO, VXI_EN_NULL_PTR));
    {
        // The lock covers just this test, so the frame copy and the PNG encode below do not hold
        // up other control calls.
        std::lock_guard<std::recursive_mutex> g(Lock());
        if (!SysReady() || !O().chnOn)
            VXI_RETURN("VXI_VO_SendFrame", Err(VXI_ID_VO, VXI_EN_NOTREADY));
    }
    PicturePtr p = CopyFrame(f);
    if (!p)
        VXI_RETURN("VXI_VO_SendFrame", Err(VXI_ID_VO, VXI_EN_ILLEGAL_PARAM));
    // The channel may have been disabled since the test above, so VoDeliver looks at chnOn again
    // under the lock.
    VoDeliver(0, p);
    SnapshotToFile(p);
    VXI_RETURN("VXI_VO_SendFrame", 0);
}

extern "C" int32_t VXI_SIM_VoSnapshot(const char *path) {
    PicturePtr p;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        // Taking a shared reference keeps the picture alive while it is encoded without the lock,
        // even if a new frame or VXI_VO_DisableChn replaces it meanwhile. Disabling the channel
        // clears shown, so a snapshot after that returns -1.
        p = O().shown;
    }
    if (!p || !path)
        return -1;
    return WritePng(*p, path) ? 0 : -1;
}
