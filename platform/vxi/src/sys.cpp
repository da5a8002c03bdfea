/*
 * System (SYS) and video buffer pools (VBP): the media clock, fake physical
 * addresses with their map to virtual memory, pool blocks, contiguous memory
 * and the binds that route frames between modules.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

#include "audio_core.h"
#include "vxi_core.h"
#include "vxi_sim.h"

namespace vxi {
namespace {

// Keeps memory blocks, pools, binds and the clock's start in one state object behind one recursive
// lock. The pools must be configured and set up before VXI_SYS_Init succeeds, and VXI_SYS_Exit
// must come before VXI_VBP_Exit. Pool blocks and contiguous memory are made by the same NewBlock
// and share one address map, told apart by a negative pool number for contiguous memory.
// BoundSinks and FindSource answer routing questions from the binds, and PhysToVirt turns a
// physical address into a pointer into its block.
struct Bind {
    VXI_CHN_S src, dst;
};

struct SysState {
    bool vbpConfigured = false;
    bool vbpReady = false;
    bool sysReady = false;
    VXI_VBP_CONFIG_S config{};
    std::vector<std::vector<Block *>> pools;
    std::vector<Block *> handles; /* handle -> pool block */
    // Keyed by each block's start address; FindBlock depends on the ordering to find the block
    // around an inner address.
    std::map<uint64_t, Block *> byPhys;
    // Only grows, even over VXI_SIM_Reset, so the address of a freed block is not handed out
    // again.
    uint64_t nextPhys = 0x40000000ull;
    std::vector<Bind> binds;
    uint64_t epochUs = 0;
};

// Allocated once and not deleted, so threads still running at process exit do not meet a destroyed
// object.
SysState &S() {
    static SysState *s = new SysState;
    return *s;
}

uint64_t MonoUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000ull + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

// Call with Lock() held. A block has real memory and a made-up physical range, rounded separately:
// 5000 bytes get 5056 bytes of memory and move nextPhys by 8192. b->size keeps the 5000 asked for,
// and range checks go by that. Returns null when memory runs out.
Block *NewBlock(uint32_t size, const char *tag) {
    auto *b = new Block;
    b->size = size;
    // 64-byte alignment as the engines want; zeroed like fresh media memory.
    size_t rounded = (static_cast<size_t>(size) + 63) & ~static_cast<size_t>(63);
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding and the
    // floor of 64.
    b->virt = static_cast<uint8_t *>(aligned_alloc(64, rounded ? rounded : 64));
    if (!b->virt) {
        delete b;
        return nullptr;
    }
    memset(b->virt, 0, rounded);
    b->tag = tag ? tag : "";
    SysState &s = S();
    b->phys = s.nextPhys;
    s.nextPhys += (static_cast<uint64_t>(size) + 4095) & ~4095ull;
    s.byPhys[b->phys] = b;
    return b;
}

// Call with Lock() held. Erases the map entry, so a loop over byPhys must step past the block
// first. Pool blocks are also listed in handles and pools, which the caller has to clear.
void FreeBlock(Block *b) {
    S().byPhys.erase(b->phys);
    free(b->virt);
    delete b;
}

// Video modules only; VXI_SYS_Bind tests the audio pairs on their own.
bool ValidMod(int32_t mod) {
    return mod == VXI_ID_ISP || mod == VXI_ID_PPU || mod == VXI_ID_VO || mod == VXI_ID_VENC;
}

bool Same(const VXI_CHN_S &a, const VXI_CHN_S &b) {
    return a.enModId == b.enModId && a.s32DevId == b.s32DevId && a.s32ChnId == b.s32ChnId;
}

// Shared body of the two allocation calls, which differ only in the name they log. The result
// pointers are written only on success, and the block starts with one reference. It lives until
// VXI_SYS_PmzFree, VXI_SYS_Exit or VXI_SIM_Reset.
int32_t PmzAlloc(const char *name, uint64_t *phys, void **virt, const char *tag, uint32_t len) {
    VXI_ENTER(name, "%s %u", tag ? tag : "", len);
    if (!phys || !virt)
        VXI_RETURN(name, Err(VXI_ID_SYS, VXI_EN_NULL_PTR));
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (!S().sysReady)
        VXI_RETURN(name, Err(VXI_ID_SYS, VXI_EN_NOTREADY));
    if (len == 0)
        VXI_RETURN(name, Err(VXI_ID_SYS, VXI_EN_ILLEGAL_PARAM));
    Block *b = NewBlock(len, tag);
    if (!b)
        VXI_RETURN(name, Err(VXI_ID_SYS, VXI_EN_NOMEM));
    b->refs = 1;
    *phys = b->phys;
    *virt = b->virt;
    VXI_RETURN(name, 0);
}

// Finishes a cache call whose entry the caller has recorded. The range has to lie in one block,
// and virt must sit at the same offset as phys: with phys 0x100 into the block, virt must be
// b->virt + 0x100. A null virt skips that test.
int32_t CheckRange(const char *name, uint64_t phys, void *virt, uint32_t len) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    Block *b = FindBlock(phys);
    if (!b || (virt && static_cast<uint8_t *>(virt) != b->virt + (phys - b->phys)) ||
        phys - b->phys + len > b->size)
        VXI_RETURN(name, Err(VXI_ID_SYS, VXI_EN_ILLEGAL_PARAM));
    VXI_RETURN(name, 0);
}

}  // namespace

// The control lock. It is recursive because functions that hold it call others that take it, as
// VXI_SYS_Bind does with IsBound. Do not hold it while joining an encoder worker, which takes it
// too.
std::recursive_mutex &Lock() {
    static std::recursive_mutex *m = new std::recursive_mutex;
    return *m;
}

bool SysReady() {
    return S().sysReady;
}

// Microseconds since the last VXI_SYS_Init, which sets epochUs; before the first one it is the
// plain monotonic clock.
uint64_t NowUs() {
    return MonoUs() - S().epochUs;
}

Block *FindBlock(uint64_t phys) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    auto &m = S().byPhys;
    // Gives the first block that starts after phys, so the one before it is the only candidate.
    // With 5000 bytes at 0x40000000 and the next block at 0x40002000, 0x40001000 is found in the
    // first, while 0x40001800 lies in the gap and gives null.
    auto it = m.upper_bound(phys);
    if (it == m.begin())
        return nullptr;
    --it;
    Block *b = it->second;
    return phys < b->phys + b->size ? b : nullptr;
}

// The whole range must fit: 16 bytes from offset 4990 of a 5000-byte block give null. No reference
// is taken, so the pointer is good only while the block lives.
uint8_t *PhysToVirt(uint64_t phys, uint32_t len) {
    Block *b = FindBlock(phys);
    if (!b || phys - b->phys + len > b->size)
        return nullptr;
    return b->virt + (phys - b->phys);
}

// Picks the smallest free block that fits, over all pools: a 1 MB request takes a 2 MB block
// before a 4 MB one, and the first found among equals. The block comes back with one reference,
// which the taker must drop again. Null means that the pools are not set up or that no free block
// is large enough.
Block *TakePoolBlock(uint32_t size) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    SysState &s = S();
    if (!s.vbpReady)
        return nullptr;
    Block *best = nullptr;
    for (auto &pool : s.pools)
        for (Block *b : pool)
            if (b->refs == 0 && b->size >= size && (!best || b->size < best->size))
                best = b;
    if (best)
        best->refs = 1;
    return best;
}

void RefBlock(Block *b) {
    b->refs++;
}

// Takes null, unlike RefBlock. At zero references a pool block is free for the next taker; its
// memory stays allocated.
void UnrefBlock(Block *b) {
    if (b)
        b->refs--;
}

// A source can feed several sinks. The result is a copy, so it can be walked after the lock is let
// go.
std::vector<VXI_CHN_S> BoundSinks(const VXI_CHN_S &src) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    std::vector<VXI_CHN_S> out;
    for (auto &b : S().binds)
        if (Same(b.src, src))
            out.push_back(b.dst);
    return out;
}

// A sink has at most one source, as VXI_SYS_Bind refuses a second, so the first match is the
// answer. src may be null when only the yes or no matters.
bool FindSource(const VXI_CHN_S &dst, VXI_CHN_S *src) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    for (auto &b : S().binds)
        if (Same(b.dst, dst)) {
            if (src)
                *src = b.src;
            return true;
        }
    return false;
}

bool IsBound(const VXI_CHN_S &dst) {
    return FindSource(dst, nullptr);
}

}  // namespace vxi

using namespace vxi;

extern "C" int32_t VXI_SYS_Init(void) {
    VXI_ENTER("VXI_SYS_Init");
    std::lock_guard<std::recursive_mutex> g(Lock());
    SysState &s = S();
    if (!s.vbpReady)
        VXI_RETURN("VXI_SYS_Init", Err(VXI_ID_SYS, VXI_EN_NOTREADY));
    if (s.sysReady)
        VXI_RETURN("VXI_SYS_Init", Err(VXI_ID_SYS, VXI_EN_EXIST));
    s.sysReady = true;
    s.epochUs = MonoUs();
    VXI_RETURN("VXI_SYS_Init", 0);
}

// Checks under the lock, lets it go while the frame paths stop, then takes it again to drop binds
// and contiguous memory. The pools stay, so VXI_SYS_Init can follow directly, or VXI_VBP_Exit once
// no block is held.
extern "C" int32_t VXI_SYS_Exit(void) {
    VXI_ENTER("VXI_SYS_Exit");
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        if (!S().sysReady)
            VXI_RETURN("VXI_SYS_Exit", Err(VXI_ID_SYS, VXI_EN_NOTREADY));
    }
    // Frame paths stop first, without the control lock, so their threads can finish.
    PpuStop();
    VencStopAll();
    std::lock_guard<std::recursive_mutex> g(Lock());
    ResetVo();
    ResetRegions();
    S().binds.clear();
    S().sysReady = false;
    // Contiguous memory not freed by its owner goes with the system.
    for (auto it = S().byPhys.begin(); it != S().byPhys.end();) {
        Block *b = it->second;
        // Steps on before the free, as FreeBlock erases this entry and would leave the iterator
        // dangling.
        ++it;
        if (b->pool < 0)
            FreeBlock(b);
    }
    VXI_RETURN("VXI_SYS_Exit", 0);
}

extern "C" int32_t VXI_SYS_SetISPPPUMode(uint32_t mode) {
    VXI_ENTER("VXI_SYS_SetISPPPUMode", "%u", mode);
    if (!SysReady())
        VXI_RETURN("VXI_SYS_SetISPPPUMode", Err(VXI_ID_SYS, VXI_EN_NOTREADY));
    VXI_RETURN("VXI_SYS_SetISPPPUMode", mode == 0 ? 0 : Err(VXI_ID_SYS, VXI_EN_NOT_SUPPORT));
}

// The ends must be an allowed pair with non-negative ids, and the sink must still be unbound: one
// PPU channel may feed a VENC and a VO channel, but a second source for the same VENC channel gets
// VXI_EN_EXIST. The channels themselves are not looked up, so a bind can be made before they are
// created.
extern "C" int32_t VXI_SYS_Bind(const VXI_CHN_S *src, const VXI_CHN_S *dst) {
    if (!src || !dst) {
        VXI_ENTER("VXI_SYS_Bind", "null");
        VXI_RETURN("VXI_SYS_Bind", Err(VXI_ID_SYS, VXI_EN_NULL_PTR));
    }
    VXI_ENTER("VXI_SYS_Bind", "%d %d %d %d %d %d", src->enModId, src->s32DevId, src->s32ChnId, dst->enModId,
              dst->s32DevId, dst->s32ChnId);
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (!S().sysReady)
        VXI_RETURN("VXI_SYS_Bind", Err(VXI_ID_SYS, VXI_EN_NOTREADY));
    // Frames flow ISP -> PPU -> {VENC, VO}; audio AI -> AENC and ADEC -> AO.
    bool ok =
        (ValidMod(src->enModId) && ValidMod(dst->enModId) &&
         ((src->enModId == VXI_ID_ISP && dst->enModId == VXI_ID_PPU) ||
          (src->enModId == VXI_ID_PPU && (dst->enModId == VXI_ID_VENC || dst->enModId == VXI_ID_VO)))) ||
        (src->enModId == VXI_ID_AI && dst->enModId == VXI_ID_AENC) ||
        (src->enModId == VXI_ID_ADEC && dst->enModId == VXI_ID_AO);
    if (!ok || src->s32DevId < 0 || src->s32ChnId < 0 || dst->s32DevId < 0 || dst->s32ChnId < 0)
        VXI_RETURN("VXI_SYS_Bind", Err(VXI_ID_SYS, VXI_EN_ILLEGAL_PARAM));
    if (IsBound(*dst))
        VXI_RETURN("VXI_SYS_Bind", Err(VXI_ID_SYS, VXI_EN_EXIST));
    S().binds.push_back({*src, *dst});
    VXI_RETURN("VXI_SYS_Bind", 0);
}

// Both ends must match one stored bind; the right sink with another source gives VXI_EN_UNEXIST.
extern "C" int32_t VXI_SYS_UnBind(const VXI_CHN_S *src, const VXI_CHN_S *dst) {
    if (!src || !dst) {
        VXI_ENTER("VXI_SYS_UnBind", "null");
        VXI_RETURN("VXI_SYS_UnBind", Err(VXI_ID_SYS, VXI_EN_NULL_PTR));
    }
    VXI_ENTER("VXI_SYS_UnBind", "%d %d %d %d %d %d", src->enModId, src->s32DevId, src->s32ChnId, dst->enModId,
              dst->s32DevId, dst->s32ChnId);
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (!S().sysReady)
        VXI_RETURN("VXI_SYS_UnBind", Err(VXI_ID_SYS, VXI_EN_NOTREADY));
    auto &v = S().binds;
    auto it = std::find_if(v.begin(), v.end(),
                           [&](const Bind &b) { return Same(b.src, *src) && Same(b.dst, *dst); });
    if (it == v.end())
        VXI_RETURN("VXI_SYS_UnBind", Err(VXI_ID_SYS, VXI_EN_UNEXIST));
    v.erase(it);
    VXI_RETURN("VXI_SYS_UnBind", 0);
}

extern "C" int32_t VXI_SYS_GetCurPTS(uint64_t *pts) {
    VXI_ENTER("VXI_SYS_GetCurPTS");
    if (!pts)
        VXI_RETURN("VXI_SYS_GetCurPTS", Err(VXI_ID_SYS, VXI_EN_NULL_PTR));
    if (!SysReady())
        VXI_RETURN("VXI_SYS_GetCurPTS", Err(VXI_ID_SYS, VXI_EN_NOTREADY));
    *pts = NowUs();
    VXI_RETURN("VXI_SYS_GetCurPTS", 0);
}

extern "C" int32_t VXI_SYS_PmzAlloc(uint64_t *phys, void **virt, const char *tag, uint32_t len) {
    return PmzAlloc("VXI_SYS_PmzAlloc", phys, virt, tag, len);
}

extern "C" int32_t VXI_SYS_PmzAllocCached(uint64_t *phys, void **virt, const char *tag, uint32_t len) {
    return PmzAlloc("VXI_SYS_PmzAllocCached", phys, virt, tag, len);
}

extern "C" int32_t VXI_SYS_PmzFlushCache(uint64_t phys, void *virt, uint32_t len) {
    VXI_ENTER("VXI_SYS_PmzFlushCache", "%#llx %u", static_cast<unsigned long long>(phys), len);
    return CheckRange("VXI_SYS_PmzFlushCache", phys, virt, len);
}

extern "C" int32_t VXI_SYS_MflushCache(uint64_t phys, void *virt, uint32_t len) {
    VXI_ENTER("VXI_SYS_MflushCache", "%#llx %u", static_cast<unsigned long long>(phys), len);
    return CheckRange("VXI_SYS_MflushCache", phys, virt, len);
}

// Takes only the exact start address, so an address inside a block is refused. Pool blocks are
// refused too, since handles and pools still point at them.
extern "C" int32_t VXI_SYS_PmzFree(uint64_t phys, void *virt) {
    VXI_ENTER("VXI_SYS_PmzFree", "%#llx", static_cast<unsigned long long>(phys));
    std::lock_guard<std::recursive_mutex> g(Lock());
    auto it = S().byPhys.find(phys);
    if (it == S().byPhys.end() || it->second->pool >= 0 || (virt && virt != it->second->virt))
        VXI_RETURN("VXI_SYS_PmzFree", Err(VXI_ID_SYS, VXI_EN_ILLEGAL_PARAM));
    FreeBlock(it->second);
    VXI_RETURN("VXI_SYS_PmzFree", 0);
}

// Counts the contiguous blocks not yet freed, which lets a test look for leaks.
extern "C" uint32_t VXI_SIM_PmzBlocks(void) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    uint32_t n = 0;
    for (const auto &kv : S().byPhys)
        if (kv.second->pool < 0)
            n++;
    return n;
}

// Makes no new mapping: the caller gets a pointer straight into the block, the same one for both
// public calls. Size 0, a range that leaves the block or an injected fault gives null, logged as
// -1.
static void *MapRange(const char *name, uint64_t phys, uint32_t size) {
    if (Enter(name, "%#llx %u", static_cast<unsigned long long>(phys), size) != 0) {
        Leave(name, -1);
        return nullptr;
    }
    void *v = size ? PhysToVirt(phys, size) : nullptr;
    Leave(name, v ? 0 : -1);
    return v;
}

extern "C" void *VXI_SYS_Mmap(uint64_t phys, uint32_t size) {
    return MapRange("VXI_SYS_Mmap", phys, size);
}

extern "C" void *VXI_SYS_MmapCache(uint64_t phys, uint32_t size) {
    return MapRange("VXI_SYS_MmapCache", phys, size);
}

// Changes nothing and only checks that the range lies inside one block. In a block of 4096 bytes,
// size 96 at offset 4000 passes and size 97 does not.
extern "C" int32_t VXI_SYS_Munmap(void *virt, uint32_t size) {
    VXI_ENTER("VXI_SYS_Munmap", "%u", size);
    std::lock_guard<std::recursive_mutex> g(Lock());
    for (auto &kv : S().byPhys) {
        Block *b = kv.second;
        auto *p = static_cast<uint8_t *>(virt);
        if (p >= b->virt && p + size <= b->virt + b->size)
            VXI_RETURN("VXI_SYS_Munmap", 0);
    }
    VXI_RETURN("VXI_SYS_Munmap", Err(VXI_ID_SYS, VXI_EN_ILLEGAL_PARAM));
}

/* ---- pools ---- */

extern "C" int32_t VXI_VBP_SetConfig(const VXI_VBP_CONFIG_S *cfg) {
    VXI_ENTER("VXI_VBP_SetConfig", "%u", cfg ? cfg->u32MaxPoolCnt : 0);
    if (!cfg)
        VXI_RETURN("VXI_VBP_SetConfig", Err(VXI_ID_VBP, VXI_EN_NULL_PTR));
    std::lock_guard<std::recursive_mutex> g(Lock());
    // The layout is frozen while the pools exist; VXI_VBP_Exit must come first.
    if (S().vbpReady)
        VXI_RETURN("VXI_VBP_SetConfig", Err(VXI_ID_VBP, VXI_EN_NOT_PERM));
    if (cfg->u32MaxPoolCnt == 0 || cfg->u32MaxPoolCnt > VXI_VBP_MAX_POOLS)
        VXI_RETURN("VXI_VBP_SetConfig", Err(VXI_ID_VBP, VXI_EN_ILLEGAL_PARAM));
    // All pools are checked before the config is stored, so a refused call leaves the earlier one
    // in force. The limit of 256 MB a block also means that the size fits the uint32_t that
    // NewBlock takes.
    for (uint32_t i = 0; i < cfg->u32MaxPoolCnt; i++) {
        const VXI_VBP_POOL_S &p = cfg->astCommPool[i];
        if (p.u64BlkSize == 0 || p.u64BlkSize > (256u << 20) || p.u32BlkCnt == 0 || p.u32BlkCnt > 64)
            VXI_RETURN("VXI_VBP_SetConfig", Err(VXI_ID_VBP, VXI_EN_ILLEGAL_PARAM));
    }
    S().config = *cfg;
    S().vbpConfigured = true;
    VXI_RETURN("VXI_VBP_SetConfig", 0);
}

extern "C" int32_t VXI_VBP_GetConfig(VXI_VBP_CONFIG_S *cfg) {
    VXI_ENTER("VXI_VBP_GetConfig");
    if (!cfg)
        VXI_RETURN("VXI_VBP_GetConfig", Err(VXI_ID_VBP, VXI_EN_NULL_PTR));
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (!S().vbpConfigured)
        VXI_RETURN("VXI_VBP_GetConfig", Err(VXI_ID_VBP, VXI_EN_NOT_CONFIG));
    *cfg = S().config;
    VXI_RETURN("VXI_VBP_GetConfig", 0);
}

extern "C" int32_t VXI_VBP_Init(void) {
    VXI_ENTER("VXI_VBP_Init");
    std::lock_guard<std::recursive_mutex> g(Lock());
    SysState &s = S();
    if (!s.vbpConfigured)
        VXI_RETURN("VXI_VBP_Init", Err(VXI_ID_VBP, VXI_EN_NOT_CONFIG));
    if (s.vbpReady)
        VXI_RETURN("VXI_VBP_Init", Err(VXI_ID_VBP, VXI_EN_EXIST));
    s.pools.assign(s.config.u32MaxPoolCnt, {});
    for (uint32_t i = 0; i < s.config.u32MaxPoolCnt; i++) {
        const VXI_VBP_POOL_S &p = s.config.astCommPool[i];
        for (uint32_t k = 0; k < p.u32BlkCnt; k++) {
            Block *b = NewBlock(static_cast<uint32_t>(p.u64BlkSize), "vbp");
            if (!b)
                VXI_RETURN("VXI_VBP_Init", Err(VXI_ID_VBP, VXI_EN_NOMEM));
            b->pool = static_cast<int32_t>(i);
            // The handle is the index in handles and runs on over the pools: with 4 blocks in pool
            // 0, the first block of pool 1 gets handle 4.
            b->handle = static_cast<int32_t>(s.handles.size());
            s.handles.push_back(b);
            s.pools[i].push_back(b);
        }
    }
    s.vbpReady = true;
    VXI_RETURN("VXI_VBP_Init", 0);
}

// Needs all pool blocks released. The config stays, so VXI_VBP_Init can follow without a new
// VXI_VBP_SetConfig.
extern "C" int32_t VXI_VBP_Exit(void) {
    VXI_ENTER("VXI_VBP_Exit");
    std::lock_guard<std::recursive_mutex> g(Lock());
    SysState &s = S();
    if (!s.vbpReady)
        VXI_RETURN("VXI_VBP_Exit", Err(VXI_ID_VBP, VXI_EN_NOTREADY));
    if (s.sysReady)
        VXI_RETURN("VXI_VBP_Exit", Err(VXI_ID_VBP, VXI_EN_NOT_PERM));
    // A full pass before the first free, so a busy result leaves the pools whole.
    for (Block *b : s.handles)
        if (b->refs != 0)
            VXI_RETURN("VXI_VBP_Exit", Err(VXI_ID_VBP, VXI_EN_BUSY));
    for (Block *b : s.handles)
        FreeBlock(b);
    s.handles.clear();
    s.pools.clear();
    s.vbpReady = false;
    VXI_RETURN("VXI_VBP_Exit", 0);
}

extern "C" VXI_VB_BLK VXI_VBP_GetVb(int32_t pool, uint64_t size) {
    if (Enter("VXI_VBP_GetVb", "%d %llu", pool, static_cast<unsigned long long>(size)) != 0)
        return Leave("VXI_VBP_GetVb", VXI_VB_INVALID_HANDLE);
    std::lock_guard<std::recursive_mutex> g(Lock());
    SysState &s = S();
    // The upper limit protects the cast to uint32_t below: 4294967297 would turn into 1 and match
    // a block of any size.
    if (!s.vbpReady || size == 0 || size > UINT32_MAX)
        return Leave("VXI_VBP_GetVb", VXI_VB_INVALID_HANDLE);
    Block *b = nullptr;
    // A negative pool means any pool, by best fit. A given pool yields its first free block, and a
    // pool number that does not exist ends in the invalid handle.
    if (pool < 0) {
        b = TakePoolBlock(static_cast<uint32_t>(size));
    } else if (static_cast<size_t>(pool) < s.pools.size()) {
        for (Block *c : s.pools[pool])
            if (c->refs == 0 && c->size >= size) {
                b = c;
                b->refs = 1;
                break;
            }
    }
    return Leave("VXI_VBP_GetVb", b ? b->handle : VXI_VB_INVALID_HANDLE);
}

// Call with Lock() held. Gives null for a handle out of range, which after VXI_VBP_Exit means
// every handle, as the table is empty.
static Block *HandleBlock(VXI_VB_BLK h) {
    SysState &s = S();
    if (h < 0 || static_cast<size_t>(h) >= s.handles.size())
        return nullptr;
    return s.handles[h];
}

extern "C" int32_t VXI_VBP_ReleaseVb(VXI_VB_BLK h) {
    VXI_ENTER("VXI_VBP_ReleaseVb", "%d", h);
    std::lock_guard<std::recursive_mutex> g(Lock());
    Block *b = HandleBlock(h);
    if (!b)
        VXI_RETURN("VXI_VBP_ReleaseVb", Err(VXI_ID_VBP, VXI_EN_ILLEGAL_PARAM));
    // Catches a second release, which would take the count below zero and the block out of use,
    // since takers look for exactly 0.
    if (b->refs <= 0)
        VXI_RETURN("VXI_VBP_ReleaseVb", Err(VXI_ID_VBP, VXI_EN_NOT_PERM));
    b->refs--;
    VXI_RETURN("VXI_VBP_ReleaseVb", 0);
}

// 0 stands for an unknown handle; block addresses start at 0x40000000.
extern "C" uint64_t VXI_VBP_VbHandleToPhysAddr(VXI_VB_BLK h) {
    Enter("VXI_VBP_VbHandleToPhysAddr", "%d", h);
    std::lock_guard<std::recursive_mutex> g(Lock());
    Block *b = HandleBlock(h);
    Leave("VXI_VBP_VbHandleToPhysAddr", b ? 0 : -1);
    return b ? b->phys : 0;
}

extern "C" int32_t VXI_VBP_VbHandleToPoolHandle(VXI_VB_BLK h) {
    if (Enter("VXI_VBP_VbHandleToPoolHandle", "%d", h) != 0)
        return Leave("VXI_VBP_VbHandleToPoolHandle", -1);
    std::lock_guard<std::recursive_mutex> g(Lock());
    Block *b = HandleBlock(h);
    return Leave("VXI_VBP_VbHandleToPoolHandle", b ? b->pool : -1);
}

// Takes an address anywhere inside a pool block, not just its start. Contiguous memory has no
// handle and gives the invalid one.
extern "C" VXI_VB_BLK VXI_VBP_VbPhysAddrToHandle(uint64_t phys) {
    if (Enter("VXI_VBP_VbPhysAddrToHandle", "%#llx", static_cast<unsigned long long>(phys)) != 0)
        return Leave("VXI_VBP_VbPhysAddrToHandle", VXI_VB_INVALID_HANDLE);
    Block *b = FindBlock(phys);
    return Leave("VXI_VBP_VbPhysAddrToHandle", b && b->pool >= 0 ? b->handle : VXI_VB_INVALID_HANDLE);
}

// VXI_SYS_Exit has to run before the lock is taken, as it waits for worker threads that need it.
// Faults and counts are cleared last, so the exit made here does not show up in the counts or the
// log.
extern "C" void VXI_SIM_Reset(void) {
    if (SysReady())
        VXI_SYS_Exit();
    audio::ResetAi();
    audio::ResetAenc();
    audio::ResetAdec();
    audio::ResetAo();
    audio::ResetSlots();
    std::lock_guard<std::recursive_mutex> g(Lock());
    ResetIsp();
    ResetVi();
    SysState &s = S();
    for (Block *b : s.handles)
        FreeBlock(b);
    s.handles.clear();
    s.pools.clear();
    // Pool blocks left the map in the loop above, so what remains is contiguous memory.
    for (auto it = s.byPhys.begin(); it != s.byPhys.end();) {
        Block *b = it->second;
        ++it;
        FreeBlock(b);
    }
    s.vbpReady = s.vbpConfigured = false;
    VXI_SIM_ClearFaults();
    VXI_SIM_ResetCalls();
}
