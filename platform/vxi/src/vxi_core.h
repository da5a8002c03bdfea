/*
 * Inside of the simulated media library: shared state, memory, frames,
 * binds and the call recorder. Not part of the library's interface.
 */
#ifndef VXI_CORE_H
#define VXI_CORE_H

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vxi.h"

namespace vxi {

/* ---- call recording and fault injection ---- */

/* Records the call and answers the injected fault code for it (0: none). */
int32_t Enter(const char *name, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
inline int32_t Enter(const char *name) {
    return Enter(name, "%s", "");
}
/* Records the result of the call entered last on this thread; returns it. */
int32_t Leave(const char *name, int32_t result);

#define VXI_ENTER(name, ...)                                   \
    do {                                                       \
        int32_t vxiFault_ = ::vxi::Enter(name, ##__VA_ARGS__); \
        if (vxiFault_ != 0)                                    \
            return ::vxi::Leave(name, vxiFault_);              \
    } while (0)
#define VXI_RETURN(name, expr) return ::vxi::Leave(name, (expr))

inline int32_t Err(int mod, int num) {
    return VXI_ERR_CODE(mod, num);
}

/* ---- state ---- */

/* One lock for the control state of every family; frame paths take their own. */
std::recursive_mutex &Lock();
bool SysReady();
uint64_t NowUs();

/* ---- memory ---- */

struct Block {
    uint64_t phys = 0;
    uint8_t *virt = nullptr;
    uint32_t size = 0;
    int32_t pool = -1;   /* -1: contiguous memory */
    int32_t handle = -1; /* pool block handle */
    std::atomic<int> refs{0};
    std::string tag;
};

/* The block holding phys (inside it), or null. */
Block *FindBlock(uint64_t phys);
/* The virtual address of phys, or null when no block holds phys + len. */
uint8_t *PhysToVirt(uint64_t phys, uint32_t len);
/* A free pool block of at least size bytes (refs 1), or null. */
Block *TakePoolBlock(uint32_t size);
void RefBlock(Block *b);
void UnrefBlock(Block *b);

/* ---- frames ---- */

/* A picture in memory the frame paths own: a pool block (released when the
 * last holder lets go) or private memory. */
struct Picture {
    uint32_t width = 0, height = 0, format = VXI_PIXEL_FORMAT_YUV_SP420;
    uint32_t stride = 0;
    uint64_t pts = 0;
    uint32_t seq = 0;
    uint8_t *data = nullptr; /* plane 0; NV12 chroma at data + stride * height */
    Block *block = nullptr;
    std::vector<uint8_t> own;
    ~Picture();
};
using PicturePtr = std::shared_ptr<Picture>;

PicturePtr NewPrivatePicture(uint32_t w, uint32_t h);
/* Wraps a caller's frame descriptor: the data are copied. Null when the frame
 * is not readable (unknown physical address and no virtual address). */
PicturePtr CopyFrame(const VXI_VIDEO_FRAME_S *f);
/* Fills a descriptor that points at the picture. */
void DescribePicture(const Picture &p, VXI_VIDEO_FRAME_S *f);
/* Scales NV12 src into dst (nearest neighbour). */
void ScaleNv12(const Picture &src, Picture &dst);

/* Picture settings that reach a post-processing picture (see look.cpp). */
struct Look {
    uint32_t rot = 0; /* ISP channel rotation code: bit 0 mirror, bit 1 flip */
    VXI_ISP_CSC_ATTR_S csc{};
    VXI_ISP_EXPOSURE_ATTR_S exp{};
    VXI_ISP_WB_ATTR_S wb{};
};
/* Applies mirror, flip, a half turn (angle 180) and the colour settings. */
void ApplyLook(Picture &p, const Look &look, uint32_t angle);
/* dst (src turned a quarter: src.height x src.width) from src. */
void TurnQuarter(const Picture &src, Picture &dst, bool clockwise);

/* Renders the scene of the media clock into an NV12 picture. */
void RenderScene(Picture &p, int source);
/* Renders the picture of the video file the setting names at the picture's
 * time stamp; false when none is set or it cannot be played. */
bool RenderFile(Picture &p);
/* Closes the file; the setting is read again for the next picture. */
void ResetFileScene();

/* ---- routing ---- */

/* Sinks of a source endpoint. */
std::vector<VXI_CHN_S> BoundSinks(const VXI_CHN_S &src);
bool FindSource(const VXI_CHN_S &dst, VXI_CHN_S *src);
bool IsBound(const VXI_CHN_S &dst);

/* Frame deliveries to the sink families. */
void VencDeliver(int chn, const PicturePtr &p);
void VoDeliver(int chn, const PicturePtr &p);

/* Regions attached to an endpoint drawn into a picture. */
void DrawRegions(const VXI_CHN_S &target, Picture &p);
bool HasRegions(const VXI_CHN_S &target);

/* ISP channel state the post-processing unit reads: enabled, and (for a
 * pipe that has a sensor) its pipe running with the sensor awake and the
 * video input pipe started. */
bool IspChnRunning(int chn, uint32_t *fps);
/* The picture settings of an ISP channel and its pipe. Control lock held. */
Look IspChnLook(int chn);
/* A started video input pipe. */
bool ViPipeStarted(int pipe);
/* Output size of an ISP channel that has attributes. */
bool IspChnSize(int chn, uint32_t *w, uint32_t *h);

/* Family resets (VXI_SIM_Reset, VXI_SYS_Exit). */
void PpuStop();
void VencStopAll();
void ResetRegions();
void ResetIsp();
void ResetVi();
void ResetVo();

}  // namespace vxi

#endif
