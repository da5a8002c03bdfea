// Internal state of the host kernel harness, shared by its source files.
#ifndef KMX_HARNESS_H
#define KMX_HARNESS_H

#include <atomic>
#include <cstdarg>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "kmx_compat.h"
#include "kmx_test.h"

namespace kmxt {
namespace detail {

// One lock for the registries; never held while calling into a driver.
std::recursive_mutex &Lock();

// Live-object accounting behind LiveObjects().
void Track(const void *obj, const char *kind);
void Untrack(const void *obj);
void ClearTracking();

// Calls that may sleep (allocation, sleeping locks, waits, the registry,
// mappings, user copies) end the test when made from a hard interrupt
// handler, where a real kernel would schedule in atomic context.
void MightSleep(const char *what);

// Module references: devices registered while a module's init runs belong
// to it, and each open file on them holds the module loaded.
std::string LoadingModule();
bool ModuleGet(const std::string &module);
void ModulePut(const std::string &module);

// Fault counters: true when this call is the one to fail.
bool CopyFails();
bool AllocFails();
bool TakeSignal();

std::string VFormat(const char *fmt, va_list ap);
void AddLog(const std::string &line);

// Address of the modelled register at phys, or null when no bank holds it.
void *RegBankAddr(uint64_t phys);

// Harness time of the calling thread (VirtualTimeHere): sleeps and
// time-outs advance the clock and run the tick hook instead of waiting.
bool VirtualTime();
void VirtualAdvance(uint64_t us);
void ResetVirtualTime();

void ResetZubi();
void ResetOsal();
void ResetRegs();
void ResetServices();
void ResetKernel();

}  // namespace detail
}  // namespace kmxt

#endif
