// Event recordings asked of the recorder (channel, event type, seconds): the
// record module's entry, declared here until its header carries it.
#pragma once

#include "rec_work.h"

extern "C" int REC_WORK_CtrlEvent(int s32Chn, int s32Type, int s32Time);
