// Preloaded into programs run under valgrind only. OpenCV's image codecs pull
// in a SIMD library whose load-time timer calibration executes rdtscp, which
// valgrind refuses on hosts that do not advertise it (the program dies with
// SIGILL before main). The calibration is only used by benchmarks.
#include <cstdint>

namespace hwy {
namespace platform {
uint64_t TimerResolution() {
    return 1;
}
}  // namespace platform
}  // namespace hwy
