// Photo capture: placeholder until recording is built; with no card ready
// every picture fails. In a file of its own, so that a test can link its
// own in place.
#include "rec_work.h"

extern "C" int REC_WORK_Capture(int s32Sensor) {
    (void)s32Sensor;
    return -1;
}
