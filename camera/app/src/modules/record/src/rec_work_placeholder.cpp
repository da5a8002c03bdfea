// Recorder: placeholder until recording is built; nothing records, so there
// is nothing to stop or start around a card change.
// Only these operations live here, so that a test can link its own in place.
#include "rec_work.h"

extern "C" int REC_WORK_Start(void) {
    return 0;
}
extern "C" int REC_WORK_Stop(void) {
    return 0;
}
