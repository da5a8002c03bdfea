// Register banks (the hardware models) behind osal_ioremap, osal_ioread32 and
// osal_iowrite32, and the mmap side of osal_remap_pfn_range.
#include <cstring>
#include <list>

#include "harness.h"
#include "linux_osal.h"

namespace kmxt {

// Every per-register vector has one entry per 32-bit register, so an index from Index() is good
// for the values, the write counts and both hook lists alike.
struct RegBankAccess {
    static RegBank *Create(uint64_t phys, uint32_t size) {
        auto *b = new RegBank();
        b->phys_ = phys;
        // Rounds up to whole registers: a size of 5 gives (5 + 3) / 4 = 2 registers.
        size_t n = (size + 3) / 4;
        b->regs_.assign(n, 0);
        b->writes_.assign(n, 0);
        b->read_hooks_.resize(n);
        b->write_hooks_.resize(n);
        return b;
    }
    static uint32_t *Data(RegBank &b) { return b.regs_.data(); }
    static bool Contains(const RegBank &b, const void *addr) {
        auto *p = static_cast<const unsigned char *>(addr);
        auto *base = reinterpret_cast<const unsigned char *>(b.regs_.data());
        return p >= base && p < base + b.regs_.size() * 4;
    }
    static uint32_t Read(RegBank &b, const void *addr) {
        size_t i = Index(b, addr);
        uint32_t v = b.regs_[i];
        // The hook's result goes to the reader only and is not stored, so Peek() still shows the
        // register's own value.
        if (b.read_hooks_[i])
            v = b.read_hooks_[i](static_cast<uint32_t>(i * 4), v);
        return v;
    }
    static void Write(RegBank &b, void *addr, uint32_t value) {
        size_t i = Index(b, addr);
        // Counted before the hook runs, so a hook that asks Writes() for its own register sees the
        // current write included.
        b.writes_[i]++;
        // The hook sees the old and the new value and returns what is to be stored, which lets a
        // model keep or clear bits.
        if (b.write_hooks_[i])
            value = b.write_hooks_[i](static_cast<uint32_t>(i * 4), b.regs_[i], value);
        b.regs_[i] = value;
    }
    // Does no range check: callers find the bank with BankOfAddr first. An address 10 bytes in
    // gives 10 / 4 = register 2.
    static size_t Index(const RegBank &b, const void *addr) {
        return static_cast<size_t>(static_cast<const unsigned char *>(addr) -
                                   reinterpret_cast<const unsigned char *>(b.regs_.data())) /
               4;
    }
};

namespace {
// The address of this record is the key given to Track, so records live in a list, whose nodes do
// not move.
struct IoMapping {
    RegBank *bank;
    void *addr;
};
std::list<std::unique_ptr<RegBank>> g_banks;
std::list<IoMapping> g_maps;

// The caller must hold Lock().
RegBank *BankOfAddr(const volatile void *addr) {
    for (auto &b : g_banks)
        if (RegBankAccess::Contains(*b, const_cast<const void *>(addr)))
            return b.get();
    return nullptr;
}
}  // namespace

namespace detail {
// Makes no mapping record, so there is nothing to unmap afterwards.
void *RegBankAddr(uint64_t phys) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    RegBank *bank = FindRegBank(phys);
    if (!bank)
        return nullptr;
    return reinterpret_cast<unsigned char *>(RegBankAccess::Data(*bank)) + (phys - bank->Phys());
}

// Bank references and mapped addresses handed out earlier are invalid after this.
void ResetRegs() {
    std::lock_guard<std::recursive_mutex> g(Lock());
    g_maps.clear();
    g_banks.clear();
}
}  // namespace detail

using namespace detail;

// Bypasses the read hook. Offsets are in bytes, so 4 to 7 all name register 1; at() throws past
// the end.
uint32_t RegBank::Peek(uint32_t offset) const {
    return regs_.at(offset / 4);
}
// Runs no write hook and leaves the write counts alone.
void RegBank::Poke(uint32_t offset, uint32_t value) {
    regs_.at(offset / 4) = value;
}
void RegBank::OnRead(uint32_t offset, ReadHook hook) {
    read_hooks_.at(offset / 4) = std::move(hook);
}
void RegBank::OnWrite(uint32_t offset, WriteHook hook) {
    write_hooks_.at(offset / 4) = std::move(hook);
}
unsigned RegBank::Writes(uint32_t offset) const {
    return writes_.at(offset / 4);
}
unsigned RegBank::TotalWrites() const {
    unsigned n = 0;
    for (unsigned w : writes_)
        n += w;
    return n;
}

RegBank &AddRegBank(uint64_t phys, uint32_t size) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    g_banks.emplace_back(RegBankAccess::Create(phys, size));
    return *g_banks.back();
}

// The first match in creation order wins.
RegBank *FindRegBank(uint64_t phys) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    for (auto &b : g_banks)
        if (phys >= b->Phys() && phys < b->Phys() + b->Size())
            return b.get();
    return nullptr;
}

}  // namespace kmxt

using namespace kmxt;
using namespace kmxt::detail;

extern "C" {

void __iomem *osal_ioremap(unsigned long phys_addr, unsigned long size) {
    MightSleep("osal_ioremap");
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (!size)
        return nullptr;
    RegBank *bank = FindRegBank(phys_addr);
    // The range must end inside the bank it starts in: with a bank of 0x100 bytes, mapping 0x20
    // bytes at offset 0xF0 fails.
    if (bank && phys_addr + size > bank->Phys() + bank->Size())
        return nullptr;  // runs past the modelled hardware
    // An address nobody modelled gets a plain zeroed bank, which outlives the mapping; a later
    // ioremap finds it again with its values.
    if (!bank)
        bank = &AddRegBank(phys_addr, static_cast<uint32_t>(size));
    void *addr = reinterpret_cast<unsigned char *>(RegBankAccess::Data(*bank)) + (phys_addr - bank->Phys());
    g_maps.push_back(IoMapping{bank, addr});
    Track(&g_maps.back(), "ioremap");
    return addr;
}

// Drops one mapping record per call, oldest first for equal addresses. The bank stays, and an
// unknown address is ignored.
void osal_iounmap(void __iomem *addr) {
    MightSleep("osal_iounmap");
    std::lock_guard<std::recursive_mutex> g(Lock());
    for (auto it = g_maps.begin(); it != g_maps.end(); ++it) {
        if (it->addr == addr) {
            // Must come before the erase, which destroys the record used as the key.
            Untrack(&*it);
            g_maps.erase(it);
            return;
        }
    }
}

unsigned int osal_ioread32(const volatile void __iomem *addr) {
    // Held while the hook runs; being recursive, it lets a hook call the register functions
    // itself.
    std::lock_guard<std::recursive_mutex> g(Lock());
    RegBank *b = BankOfAddr(addr);
    OSAL_BUG_ON(!b);
    return RegBankAccess::Read(*b, const_cast<const void *>(addr));
}

void osal_iowrite32(unsigned int value, volatile void __iomem *addr) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    RegBank *b = BankOfAddr(addr);
    OSAL_BUG_ON(!b);
    RegBankAccess::Write(*b, const_cast<void *>(addr), value);
}

unsigned long osal_pgprot_noncached(unsigned long prot) {
    return prot | 0x10000ul;
}
unsigned long osal_vm_page_prot(osal_vm_t *) {
    return 0x3ul;
}

int osal_remap_pfn_range(osal_vm_t *vm, unsigned long addr, unsigned long pfn, unsigned long size,
                         unsigned long prot) {
    (void)addr;
    // -22 is -EINVAL.
    if (!vm || !vm->vm)
        return -22;
    // Nothing is really mapped: vm->vm points to a vector that collects the requests.
    static_cast<std::vector<kmxt::Mapping> *>(vm->vm)->push_back(kmxt::Mapping{pfn, size, prot});
    return 0;
}

}  // extern "C"
