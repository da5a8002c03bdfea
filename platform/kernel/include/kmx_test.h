// Test API of the host kernel harness: load a driver, open its device nodes,
// issue ioctls, read and write proc files, fire interrupts, model hardware
// registers and inject faults. Drivers under test are unchanged kernel C code.
#ifndef KMX_TEST_H
#define KMX_TEST_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kmxt {

// Clears every registry, model and injected fault. Call in each fixture's
// SetUp; it does not unload modules a test left loaded (that is a test bug).
void Reset();

// Module parameters (before Load) and module entry/exit by module name.
bool SetParam(const std::string &module, const std::string &name, int value);
int GetParam(const std::string &module, const std::string &name);
int Load(const std::string &module);
// 0; -16 (EBUSY) while a device the module registered is open, as rmmod;
// -2 when it is not loaded.
int Unload(const std::string &module);

// Device tree: a node with that name and its platform device.
void AddDtNode(const std::string &name, const std::string &compatible = "");
// Named memory resource and interrupt of a node, for its platform driver.
void AddDtResource(const std::string &node, const std::string &name, uint64_t start, uint32_t size);
void AddDtIrq(const std::string &node, const std::string &name, int irq);
// A u32 property of a node (osal_of_property_read_u32) and a GPIO the node
// names (osal_devm_gpiod_get_optional).
void AddDtProp(const std::string &node, const std::string &name, uint32_t value);
void AddDtGpio(const std::string &node, const std::string &name);
// The level a driver last drove a node's GPIO to; -1 when never driven.
int GpioValue(const std::string &node, const std::string &name);
// Every level a driver drove a node's GPIO to, with the harness time
// (VirtualTimeUs) it was driven at.
struct GpioEvent {
    int level;
    uint64_t time_us;
};
std::vector<GpioEvent> GpioEvents(const std::string &node, const std::string &name);
// Device-managed mappings still held (released when a driver leaves its device).
int DevmMappings();

// Device nodes. Open returns a file descriptor >= 0, or -1 when no device of
// that name is registered or open fails.
int Open(const std::string &device);
// Copies the record in and out whole by the code's direction and size, as the
// framework does; -14 (EFAULT) when a copy fails.
long Ioctl(int fd, unsigned int cmd, void *arg = nullptr);
int Release(int fd);
bool DeviceRegistered(const std::string &device);

struct Mapping {
    unsigned long pfn = 0;
    unsigned long size = 0;
    unsigned long prot = 0;
};
// mmap of len bytes at page offset pgoff; the remap calls the driver made.
int Mmap(int fd, unsigned long len, unsigned long pgoff, std::vector<Mapping> *maps);

// Proc files: the show output, or a write through the write callback.
bool ProcExists(const std::string &name);
std::string ProcRead(const std::string &name);
long ProcWrite(const std::string &name, const std::string &text);

// Registry.
bool ModuleRegistered(int mod_id);
void *ModuleFuncs(int mod_id);
int ModuleVersion(int mod_id);
// The framework's calls into a registered module record: init, exit, notify
// and query-state (state written to *state; returns the callback's result).
// -1 when the module or its callback is missing.
int ModuleInit(int mod_id);
int ModuleExit(int mod_id);
int ModuleNotify(int mod_id, int event);
int ModuleQueryState(int mod_id, int *state);

// Interrupts: runs the hard handler and, when it asks for it, the threaded one.
// Returns the hard handler's result, or -1 when no handler is registered or the
// line is disabled.
int FireIrq(unsigned int irq);
bool IrqRequested(unsigned int irq);

// Threads asleep in an interruptible wait (osal_wait_event_*) whose
// condition did not hold: a test waits for this before waking them.
int BlockedWaits();

// Timers run on a clock of their own: AdvanceTimers moves it by ms and runs,
// in the caller's thread and in expiry order, every armed timer that is due.
// Returns the number of timers run.
int AdvanceTimers(unsigned ms);

// Harness time for the calling thread (off after Reset): its semaphore
// time-outs, timed event waits and sleeps (osal_down_timeout,
// osal_wait_event_timeout_interruptible, osal_msleep, osal_mdelay,
// osal_udelay) run on the harness clock instead of the wall clock. A down
// that finds no count advances the clock a millisecond at a time until the
// count comes or the time-out has passed; a sleep advances it at once, in
// millisecond steps. After each step the tick hook runs in that thread with
// the clock in microseconds (a hardware model moves with it; a hook's own
// sleeps advance the clock without calling it again).
void VirtualTimeHere(bool on);
uint64_t VirtualTimeUs();
void OnVirtualTick(std::function<void(uint64_t now_us)> hook);

// User memory at addresses below 4 GiB, for records that carry a buffer
// address in a 32-bit word. The user copies treat every address below 4 GiB
// as such: outside these blocks they fail, as an unmapped user page does.
void *UserAlloc32(size_t size);
void UserFree32(void *block);

// Fault injection. Copies: the n-th next copy from or to user space (1 = next)
// fails; 0 turns it off. Signals: the next n interruptible waits or downs are
// interrupted. Allocation: the n-th next osal_kmalloc/vmalloc fails.
// InjectSignalsHere aims the signals at the calling thread only, as a signal
// is sent to one task: a driver's own threads cannot take them first.
void FailCopyAt(int n);
void InjectSignals(int n);
void InjectSignalsHere(int n);
void FailAllocAt(int n);

// Clock enables not yet undone (the kernel counts them per clock; a
// disable without its enable logs "clock disabled more often than enabled").
int ClocksEnabled();

// Objects the driver still holds (allocations, locks, waits, threads,
// mappings, service memory): a module that unloads cleanly leaves none.
int LiveObjects();
std::string LiveObjectReport();

// Log lines of log_trace and printk, in order.
const std::vector<std::string> &LogLines();
// log_trace keeps (and formats) only lines at this level or below, as a
// console log level does; Reset restores KMX_LOG_DEBUG, every line.
void SetLogLevel(int level);
bool LogContains(const std::string &text);
void ClearLog();

// --- register banks: the hardware models ---
using ReadHook = std::function<uint32_t(uint32_t offset, uint32_t stored)>;
// Returns the value to store.
using WriteHook = std::function<uint32_t(uint32_t offset, uint32_t old_value, uint32_t value)>;

class RegBank {
public:
    uint32_t Peek(uint32_t offset) const;  // no hooks
    void Poke(uint32_t offset, uint32_t value);
    void OnRead(uint32_t offset, ReadHook hook);
    void OnWrite(uint32_t offset, WriteHook hook);
    unsigned Writes(uint32_t offset) const;  // writes by the driver
    unsigned TotalWrites() const;
    uint64_t Phys() const { return phys_; }
    uint32_t Size() const { return static_cast<uint32_t>(regs_.size() * 4); }

private:
    friend struct RegBankAccess;
    uint64_t phys_ = 0;
    std::vector<uint32_t> regs_;
    std::vector<unsigned> writes_;
    std::vector<ReadHook> read_hooks_;
    std::vector<WriteHook> write_hooks_;
};

// A bank of size bytes at phys; osal_ioremap of any range inside it maps it.
// An ioremap with no bank creates a plain one.
RegBank &AddRegBank(uint64_t phys, uint32_t size);
RegBank *FindRegBank(uint64_t phys);

// --- media platform services (system, memory, pool, maintain) ---
// Registered by Reset(); RemoveService takes one out of the registry.
void RemoveService(int mod_id);
void SetTimeUs(uint64_t us);  // the system service's clock (advances 1 us per read)
// Memory the driver holds through the memory service, by physical address.
void *PhysToVirt(uint32_t phys);
std::string MemName(uint32_t phys);
uint32_t MemSize(uint32_t phys);  // bytes asked for; 0 when no area starts there
int MemAreas();
void FailMemAllocAt(int n);
unsigned CacheFlushes();
// Bind service: frames sent by a sender module, as raw records. A send also
// calls the receive callback of every receiver channel bound to the sender
// channel (BindChannels), in the sender's thread; BindReceiver only counts a
// binding that nothing receives.
struct SentFrame {
    uint32_t mod_id, dev, chn, kind;
    std::vector<uint8_t> record;
};
const std::vector<SentFrame> &SentFrames();
void BindReceiver(uint32_t sender_mod, uint32_t dev, uint32_t chn);
void BindChannels(uint32_t src_mod, uint32_t src_dev, uint32_t src_chn, uint32_t dst_mod, uint32_t dst_dev,
                  uint32_t dst_chn);
bool SenderRegistered(uint32_t mod_id);
// Calls a registered sender's bind callback as a bind request would; -1 when
// there is no such sender.
int SenderBind(uint32_t mod_id, int dev, int chn);
// Calls a registered receiver's receive callback as a send to its channel
// would, returning its result; -1 when there is no such receiver.
int ReceiverDeliver(uint32_t mod_id, int dev, int chn, void *data);
// Buffer pool: one pool of blocks, references by holder.
int AddPool(uint32_t blk_cnt, uint32_t blk_size);
int BlockRefs(uint32_t phys, uint32_t holder);
// Blocks on which that holder has at least one reference.
int BlocksHeld(uint32_t holder);
// The memory of a block's range [phys, phys + len), or null when the range
// does not lie inside one block (PhysToVirt maps blocks too).
uint8_t *BlockMem(uint32_t phys, uint32_t len);
// What a device reaches by DMA: [phys, phys + len) inside one memory-service
// area or pool block, else null. Hardware models call it from any context.
void *DeviceMem(uint32_t phys, uint32_t len);
// Maintain service: base addresses handed back to the RTOS core.
const std::vector<uint32_t> &RtosBufsReleased();
const std::vector<int> &IpisSent();

}  // namespace kmxt

#endif
