// Media platform services published in the registry by module id: system
// (time, bind), memory (contiguous memory with physical addresses), buffer
// pool (blocks with per-holder references) and maintain.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "harness.h"
#include "kmx_media.h"
#include "kmx_zubi.h"

using namespace kmxt::detail;

namespace {

// Physical addresses handed out by the memory and pool services.
constexpr uint32_t kZoneBase = 0x40000000u;
constexpr uint32_t kZoneSize = 0x40000000u;

// One live MemAlloc result. size is the size asked for, not the rounded one, and virt is owned
// here until MemFree or ResetServices frees it.
struct Area {
    uint32_t phys;
    uint32_t size;
    void *virt;
    std::string name;
};
// The index in g_blocks is the block handle callers hold, so single blocks are not erased; only
// ResetServices empties the vector.
struct Block {
    int pool;
    uint32_t phys;
    uint32_t size;
    // An entry can stay behind with a count of 0, so test the count and not just whether the
    // holder is present.
    std::map<uint32_t, int> refs;  // holder -> count
    std::shared_ptr<uint8_t> mem;  // what a hardware model writes into
};
// The index in g_pools is the pool handle. A destroyed pool keeps its slot with alive set to
// false, so later handles do not shift.
struct Pool {
    uint32_t blk_size;
    bool alive;
};

std::vector<Area> g_areas;
std::vector<Block> g_blocks;
std::vector<Pool> g_pools;
std::vector<kmxt::SentFrame> g_sent;
// Number of bindings for each {module, device, channel} of a sender. It can exceed the routes in
// g_routes, because BindReceiver raises only this count.
std::map<std::tuple<uint32_t, uint32_t, uint32_t>, uint32_t> g_binds;
std::map<uint32_t, kmx_bind_sender> g_senders;
std::map<uint32_t, kmx_bind_receiver> g_receivers;
// Sender channel -> the receiver channels bound to it, in bind order.
std::map<std::tuple<uint32_t, uint32_t, uint32_t>, std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>>
    g_routes;
std::vector<uint32_t> g_rtos_bufs;
std::vector<int> g_ipis;
uint32_t g_next_phys = kZoneBase;
uint64_t g_time_us = 1000000;
unsigned g_flushes = 0;
// Countdown to a forced MemAlloc failure; 0 means off.
std::atomic<int> g_mem_fail{0};

// The caller must hold Lock(). Addresses advance in 4 KiB steps, so a size of 0x1001 uses up
// 0x2000 and the next range starts on a page boundary again. Freed ranges are not handed out again
// before ResetServices.
uint32_t TakePhys(uint32_t size) {
    uint32_t p = g_next_phys;
    g_next_phys += (size + 0xFFFu) & ~0xFFFu;
    return p;
}

/* system service */
u64 SysTime() {
    std::lock_guard<std::recursive_mutex> g(Lock());
    // Each call moves the clock on by one microsecond, so successive time stamps differ even when
    // nobody calls SetTimeUs.
    return g_time_us++;
}
// Keeps a copy, so the caller's struct may go away afterwards. A module id holds one sender at a
// time: a second registration returns -1 and leaves the first in place.
int SysRegSender(struct kmx_bind_sender *s) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (!s || g_senders.count(s->mod_id))
        return -1;
    g_senders[s->mod_id] = *s;
    return 0;
}
// erase() returns the number of entries removed, so an id that is not registered gives -1.
int SysUnregSender(u32 id) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    return g_senders.erase(id) ? 0 : -1;
}
// Follows the same rules as SysRegSender: the struct is copied and a duplicate id is refused.
int SysRegReceiver(struct kmx_bind_receiver *r) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (!r || g_receivers.count(r->mod_id))
        return -1;
    g_receivers[r->mod_id] = *r;
    return 0;
}
int SysUnregReceiver(u32 id) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    return g_receivers.erase(id) ? 0 : -1;
}
// Records the frame, then calls the receive callback of every receiver bound
// to the sender channel, in the caller's context and without the harness lock
// (a receiver may block there, as a full output queue does).
int SysSend(u32 mod, u32 dev, u32 chn, u32, u32 kind, void *data) {
    // The callbacks and their target channels are copied out under the lock, because the routes
    // and receivers may change once it is released.
    std::vector<std::pair<kmx_bind_receive_fn, std::pair<u32, u32>>> calls;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        // The record length depends on the kind alone, so non-null data must point to at least 96
        // bytes for video and 48 bytes for any other kind.
        size_t len = kind == KMX_BIND_KIND_VIDEO ? 96 : 48;
        kmxt::SentFrame f{mod, dev, chn, kind, {}};
        // With null data the record stays empty, but the frame is still logged and the receivers
        // are still called.
        if (data)
            f.record.assign(static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + len);
        g_sent.push_back(std::move(f));
        auto route = g_routes.find({mod, dev, chn});
        if (route != g_routes.end()) {
            for (auto &dst : route->second) {
                auto r = g_receivers.find(std::get<0>(dst));
                // A bound module that has not registered, or has no receive callback, is skipped
                // without failing the send.
                if (r != g_receivers.end() && r->second.receive)
                    calls.push_back({r->second.receive, {std::get<1>(dst), std::get<2>(dst)}});
            }
        }
    }
    // The receivers' results are dropped, so the sender gets 0 whatever they return.
    for (auto &c : calls)
        c.first(static_cast<int>(c.second.first), static_cast<int>(c.second.second), 0, 0, data);
    return 0;
}
// A channel without bindings is a success with a count of 0; -1 is only for null pointers.
int SysBindNum(const struct kmx_bind_chn *src, u32 *count) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (!src || !count)
        return -1;
    auto it = g_binds.find({src->mod_id, src->dev, src->chn});
    *count = it == g_binds.end() ? 0 : it->second;
    return 0;
}
int SysPicSize(const struct kmx_pic_size_req *req, struct kmx_pic_size_ans *ans) {
    if (!req || !ans)
        return -1;
    std::memset(ans, 0, sizeof(*ans));
    // An alignment of 0 counts as 1. The stride is the width rounded up to a multiple of the
    // alignment: width 1921 with alignment 16 gives 1936 / 16 * 16 = 1936. The arithmetic is
    // 64-bit, and only the final size is cut to 32 bits.
    uint64_t align = req->align ? req->align : 1;
    uint64_t stride = (req->width + align - 1) / align * align;
    uint64_t px = stride * req->height;
    // The format picks the bytes per pixel. For 1920x1080 with alignment 16, px is 2073600, so
    // format 26 needs 3110400 bytes and a format not listed here needs 4147200.
    switch (req->pix_fmt) {
        case 3:
        case 7:
            ans->size = static_cast<u32>(px * 3);
            break;
        case 26:
        case 29:
            ans->size = static_cast<u32>(px * 3 / 2);
            break;
        case 40:
            ans->size = static_cast<u32>(px);
            break;
        case 21:
            ans->size = static_cast<u32>(px * 4);
            break;
        default:
            ans->size = static_cast<u32>(px * 2);
            break;
    }
    return 0;
}

/* memory service */
int MemAlloc(u32, const char *name, u32 *phys, void **virt, u32 size) {
    MightSleep("MemAlloc");
    std::lock_guard<std::recursive_mutex> g(Lock());
    int v = g_mem_fail.load();
    // Only the call that takes the countdown from 1 to 0 fails: after FailMemAllocAt(3) two calls
    // pass and the third returns -1. FailMemAllocAt stores without the lock, so the exchange keeps
    // a value set in between. This runs before the argument checks, so calls with bad arguments
    // count too.
    if (v > 0 && g_mem_fail.compare_exchange_strong(v, v - 1) && v == 1)
        return -1;
    if (!phys || !virt || !size)
        return -1;
    // aligned_alloc wants a size that is a multiple of the alignment, so 100 bytes become 4096.
    // The memory is not cleared.
    void *p = std::aligned_alloc(4096, (size + 4095u) & ~4095u);
    if (!p)
        return -1;
    Area a{TakePhys(size), size, p, name ? name : ""};
    g_areas.push_back(a);
    Track(p, "mem_service_area");
    *phys = a.phys;
    *virt = p;
    return 0;
}
// Both addresses must match the start of the same area. Otherwise nothing is freed and the
// mismatch goes to the log.
int MemFree(u32 phys, void *virt) {
    MightSleep("MemFree");
    std::lock_guard<std::recursive_mutex> g(Lock());
    for (auto it = g_areas.begin(); it != g_areas.end(); ++it) {
        if (it->phys == phys && it->virt == virt) {
            Untrack(it->virt);
            std::free(it->virt);
            g_areas.erase(it);
            return 0;
        }
    }
    AddLog("mem service: free of unknown area");
    return -1;
}
// Searches the areas, then the pool blocks, then the register banks. The whole range must fit in
// one area or block, and the 64-bit sums keep a range near the top of the 32-bit space from
// wrapping. The result points into existing memory and makes no record, which is why MemUnmap has
// nothing to do.
void *MemRemap(u32 phys, u32 len) {
    MightSleep("MemRemap");
    std::lock_guard<std::recursive_mutex> g(Lock());
    for (auto &a : g_areas)
        if (phys >= a.phys && uint64_t(phys) + len <= uint64_t(a.phys) + a.size)
            return static_cast<char *>(a.virt) + (phys - a.phys);
    for (auto &b : g_blocks)
        if (phys >= b.phys && uint64_t(phys) + len <= uint64_t(b.phys) + b.size)
            return b.mem.get() + (phys - b.phys);
    // Registers outside the memory zone (a power word, say) are mapped from
    // the register bank that models them.
    return RegBankAddr(phys);
}
void MemUnmap(void *) {}
// Returns 0 for a range inside the zone, and one that ends exactly at the zone's end still passes.
// It does not ask whether the range was ever allocated.
int MemCheckZone(u32 phys, u32 len) {
    return (phys >= kZoneBase && uint64_t(phys) + len <= uint64_t(kZoneBase) + kZoneSize) ? 0 : -1;
}
// Only counts the calls, for CacheFlushes.
void MemFlush(void *, u32) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    g_flushes++;
}

/* buffer-pool service */
int NewPool(uint32_t cnt, uint32_t size) {
    int id = static_cast<int>(g_pools.size());
    g_pools.push_back(Pool{size, true});
    // The block memory starts zeroed. It is an array, so the shared_ptr needs the array deleter.
    for (uint32_t i = 0; i < cnt; i++)
        g_blocks.push_back(
            Block{id,
                  TakePhys(size),
                  size,
                  {},
                  std::shared_ptr<uint8_t>(new uint8_t[size](), std::default_delete<uint8_t[]>())});
    return id;
}
// Checks the counts, because VbDropRef leaves entries with a count of 0 in the map.
bool BlockFree(const Block &b) {
    for (auto &r : b.refs)
        if (r.second > 0)
            return false;
    return true;
}
// The pool handle goes out through desc; the return value is only the status.
int VbCreate(struct kmx_vb_pool_desc *desc, u32 cnt, u32 size, u32, void *, u32, const char *, u32) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (!desc || !cnt || !size)
        return -1;
    desc->handle = NewPool(cnt, size);
    return 0;
}
// Only marks the pool dead, so no new blocks are taken from it. The blocks, their memory and their
// references stay, and holders can still drop theirs. Destroying a pool twice returns -1.
int VbDestroy(int pool) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (pool < 0 || static_cast<size_t>(pool) >= g_pools.size() || !g_pools[pool].alive)
        return -1;
    g_pools[pool].alive = false;
    return 0;
}
int VbGetFromPool(int pool, u32 holder) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    for (size_t i = 0; i < g_blocks.size(); i++) {
        // The pool comparison comes first, so g_pools is indexed only with an id that some block
        // carries.
        if (g_blocks[i].pool == pool && g_pools[pool].alive && BlockFree(g_blocks[i])) {
            g_blocks[i].refs[holder]++;
            return static_cast<int>(i);
        }
    }
    return -1;
}
// Takes the first free block that is large enough, in creation order and not by best fit: with a
// pool of 8 KiB blocks made before one of 4 KiB blocks, a 4 KiB request takes an 8 KiB block while
// one is free.
int VbGetBlock(u32 size, u32, u32 holder, u32) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    for (size_t i = 0; i < g_blocks.size(); i++) {
        if (g_pools[g_blocks[i].pool].alive && g_blocks[i].size >= size && BlockFree(g_blocks[i])) {
            g_blocks[i].refs[holder]++;
            return static_cast<int>(i);
        }
    }
    return -1;
}
// Accepts any address inside a block, while FindBlock wants the exact start.
int VbPhysToBlock(u32 phys) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    for (size_t i = 0; i < g_blocks.size(); i++)
        if (phys >= g_blocks[i].phys && phys < g_blocks[i].phys + g_blocks[i].size)
            return static_cast<int>(i);
    return -1;
}
int VbBlockToPool(int block) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (block < 0 || static_cast<size_t>(block) >= g_blocks.size())
        return -1;
    return g_blocks[block].pool;
}
// 0 means no such block; the addresses handed out start at kZoneBase.
u32 VbBlockToPhys(int block) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (block < 0 || static_cast<size_t>(block) >= g_blocks.size())
        return 0;
    return g_blocks[block].phys;
}
// The caller must hold Lock() and use the pointer before releasing it, since a new pool may move
// the blocks.
Block *FindBlock(int pool, u32 phys) {
    for (auto &b : g_blocks)
        if (b.pool == pool && b.phys == phys)
            return &b;
    return nullptr;
}
int VbAddRef(int pool, u32 phys, u32 holder) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    Block *b = FindBlock(pool, phys);
    if (!b)
        return -1;
    b->refs[holder]++;
    return 0;
}
int VbDropRef(int pool, u32 phys, u32 holder) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    Block *b = FindBlock(pool, phys);
    // Looking up an unknown holder adds an entry with a count of 0, which BlockFree ignores. The
    // test also keeps a count from going below 0.
    if (!b || b->refs[holder] <= 0)
        return -1;
    // Once the counts of all holders are back at 0, the block can be handed out again.
    b->refs[holder]--;
    return 0;
}

/* maintain service */
int MtnRelease(u32 phys) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    g_rtos_bufs.push_back(phys);
    return 0;
}

kmx_sys_export_funcs g_sys_funcs;
kmx_mem_export_funcs g_mem_funcs;
kmx_vb_export_funcs g_vb_funcs;
kmx_mtn_export_funcs g_mtn_funcs;
zubi_module g_service_mods[4];

// The memset and the copy limit together keep the name terminated even when it is cut.
void RegisterService(zubi_module &m, const char *name, int id, void *funcs) {
    std::memset(&m, 0, sizeof(m));
    std::strncpy(m.name, name, sizeof(m.name) - 1);
    m.mod_id = static_cast<u32>(id);
    m.export_funcs = funcs;
    zubi_module_register(&m);
}

}  // namespace

namespace kmxt {
namespace detail {
// Returns the services to their starting state and registers them again, so one taken out by
// RemoveService is back. Areas are freed by hand because they hold raw pointers; blocks release
// their memory through shared_ptr.
void ResetServices() {
    std::lock_guard<std::recursive_mutex> g(Lock());
    for (auto &a : g_areas)
        std::free(a.virt);
    g_areas.clear();
    g_blocks.clear();
    g_pools.clear();
    g_sent.clear();
    g_binds.clear();
    g_routes.clear();
    g_senders.clear();
    g_receivers.clear();
    g_rtos_bufs.clear();
    g_ipis.clear();
    g_next_phys = kZoneBase;
    g_time_us = 1000000;
    g_flushes = 0;
    g_mem_fail = 0;

    // Each table is cleared before it is filled, so a member not set below is null.
    g_sys_funcs = kmx_sys_export_funcs{};
    g_sys_funcs.get_time_us = SysTime;
    g_sys_funcs.register_sender = SysRegSender;
    g_sys_funcs.unregister_sender = SysUnregSender;
    g_sys_funcs.register_receiver = SysRegReceiver;
    g_sys_funcs.unregister_receiver = SysUnregReceiver;
    g_sys_funcs.send_data = SysSend;
    g_sys_funcs.get_bind_num = SysBindNum;
    g_sys_funcs.get_pic_size = SysPicSize;
    g_mem_funcs = kmx_mem_export_funcs{};
    g_mem_funcs.free = MemFree;
    g_mem_funcs.alloc = MemAlloc;
    g_mem_funcs.alloc_cached = MemAlloc;
    g_mem_funcs.remap = MemRemap;
    g_mem_funcs.unmap = MemUnmap;
    g_mem_funcs.check_zone = MemCheckZone;
    g_mem_funcs.flush_cache = MemFlush;
    g_vb_funcs = kmx_vb_export_funcs{};
    g_vb_funcs.create_pool = VbCreate;
    g_vb_funcs.destroy_pool = VbDestroy;
    g_vb_funcs.get_block_from_pool = VbGetFromPool;
    g_vb_funcs.get_block = VbGetBlock;
    g_vb_funcs.phys_to_block = VbPhysToBlock;
    g_vb_funcs.block_to_pool = VbBlockToPool;
    g_vb_funcs.block_to_phys = VbBlockToPhys;
    g_vb_funcs.add_ref = VbAddRef;
    g_vb_funcs.drop_ref = VbDropRef;
    g_mtn_funcs = kmx_mtn_export_funcs{};
    g_mtn_funcs.release_rtos_buf = MtnRelease;

    RegisterService(g_service_mods[0], "sys", KMX_ID_SYS, &g_sys_funcs);
    RegisterService(g_service_mods[1], "mem", KMX_ID_MEM, &g_mem_funcs);
    RegisterService(g_service_mods[2], "vb", KMX_ID_VB, &g_vb_funcs);
    RegisterService(g_service_mods[3], "mtn", KMX_ID_MTN, &g_mtn_funcs);
}
}  // namespace detail

void RemoveService(int mod_id) {
    zubi_module_unregister(mod_id);
}
void SetTimeUs(uint64_t us) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    g_time_us = us;
}
// Asks for a length of 1, so any address inside an area or block will do. Being a MemRemap call,
// it also runs the MightSleep check.
void *PhysToVirt(uint32_t phys) {
    return MemRemap(phys, 1);
}
std::string MemName(uint32_t phys) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    for (auto &a : g_areas)
        if (a.phys == phys)
            return a.name;
    return {};
}
// Takes the start address of an area and gives the size asked for, before rounding.
uint32_t MemSize(uint32_t phys) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    for (auto &a : g_areas)
        if (a.phys == phys)
            return a.size;
    return 0;
}
int MemAreas() {
    std::lock_guard<std::recursive_mutex> g(Lock());
    return static_cast<int>(g_areas.size());
}
// 1 fails the next MemAlloc and 0 cancels a pending failure.
void FailMemAllocAt(int n) {
    g_mem_fail = n;
}
unsigned CacheFlushes() {
    std::lock_guard<std::recursive_mutex> g(Lock());
    return g_flushes;
}
// Returns the live vector without the lock, so read it only while no other thread sends or resets.
const std::vector<SentFrame> &SentFrames() {
    return g_sent;
}
// Raises the count that SysBindNum reports but adds no route, so SysSend calls nobody for it.
void BindReceiver(uint32_t sender_mod, uint32_t dev, uint32_t chn) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    g_binds[{sender_mod, dev, chn}]++;
}
// Adds a route as well as the count. Binding the same pair twice delivers each frame twice.
void BindChannels(uint32_t src_mod, uint32_t src_dev, uint32_t src_chn, uint32_t dst_mod, uint32_t dst_dev,
                  uint32_t dst_chn) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    g_binds[{src_mod, src_dev, src_chn}]++;
    g_routes[{src_mod, src_dev, src_chn}].push_back({dst_mod, dst_dev, dst_chn});
}
bool SenderRegistered(uint32_t mod_id) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    return g_senders.count(mod_id) != 0;
}
int ReceiverDeliver(uint32_t mod_id, int dev, int chn, void *data) {
    kmx_bind_receive_fn receive = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        auto it = g_receivers.find(mod_id);
        if (it == g_receivers.end() || !it->second.receive)
            return -1;
        // Copied out so that the callback runs without the lock, as in SysSend, because it may
        // block.
        receive = it->second.receive;
    }
    return receive(dev, chn, 0, 0, data);
}
// Calls the sender's bind callback outside the lock. -1 can mean that no callback is registered or
// be the callback's own result.
int SenderBind(uint32_t mod_id, int dev, int chn) {
    int (*bind)(int, int) = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        auto it = g_senders.find(mod_id);
        if (it == g_senders.end() || !it->second.bind)
            return -1;
        bind = it->second.bind;
    }
    return bind(dev, chn);
}
int AddPool(uint32_t blk_cnt, uint32_t blk_size) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    return NewPool(blk_cnt, blk_size);
}
// Any address inside the block will do. It uses find() so that asking about a holder adds no
// entry.
int BlockRefs(uint32_t phys, uint32_t holder) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    int b = VbPhysToBlock(phys);
    if (b < 0)
        return 0;
    auto it = g_blocks[b].refs.find(holder);
    return it == g_blocks[b].refs.end() ? 0 : it->second;
}
// Counts blocks, not references: a holder with three references on one block counts once.
int BlocksHeld(uint32_t holder) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    int n = 0;
    for (auto &b : g_blocks) {
        auto it = b.refs.find(holder);
        if (it != b.refs.end() && it->second > 0)
            n++;
    }
    return n;
}
uint8_t *BlockMem(uint32_t phys, uint32_t len) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    for (auto &b : g_blocks)
        if (phys >= b.phys && uint64_t(phys) + len <= uint64_t(b.phys) + b.size)
            return b.mem.get() + (phys - b.phys);
    return nullptr;
}
// Searches areas and then blocks like MemRemap, but does not fall back to registers and makes no
// MightSleep check.
void *DeviceMem(uint32_t phys, uint32_t len) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    for (auto &a : g_areas)
        if (phys >= a.phys && uint64_t(phys) + len <= uint64_t(a.phys) + a.size)
            return static_cast<char *>(a.virt) + (phys - a.phys);
    return BlockMem(phys, len);
}
// The live vector again, to be read while nobody is releasing buffers.
const std::vector<uint32_t> &RtosBufsReleased() {
    return g_rtos_bufs;
}
const std::vector<int> &IpisSent() {
    return g_ipis;
}

}  // namespace kmxt

// Only records the number, in call order, for IpisSent.
extern "C" void osal_arch_send_ipi_rtos(int number) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    g_ipis.push_back(number);
}
