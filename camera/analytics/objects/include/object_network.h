// Stage timer of the plain-record network wrappers (readings around the
// stages, averages printed every `step` frames under the label).
#pragma once

#include "carperson_detect.h"

void TimerInit(carperson_timer_t &t, const char *label, const char *enable_env, const char *step_env);
void TimerStamp(carperson_timer_t &t);
// Closes the frame's sample; prints the averages on every step-th frame.
void TimerEnd(carperson_timer_t &t);

// Releases the buffers and descriptions of a wrapper's instance and the
// instance record; `input_memory_mode` is how its input buffers were made.
void ReleaseNetworkInstance(void *context, nn_instance_t *inst, int input_memory_mode);
