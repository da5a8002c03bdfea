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

// Fault counters: true when this call is the one to fail.
bool CopyFails();
bool AllocFails();
bool TakeSignal();

std::string VFormat(const char *fmt, va_list ap);
void AddLog(const std::string &line);

// Address of the modelled register at phys, or null when no bank holds it.
void *RegBankAddr(uint64_t phys);

void ResetZubi();
void ResetOsal();
void ResetRegs();
void ResetServices();
void ResetKernel();

}  // namespace detail
}  // namespace kmxt

#endif
