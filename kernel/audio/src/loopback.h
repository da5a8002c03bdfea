/*
 * Loopback capture: microphone channels and the playback reference
 * interleaved into one capture stream.
 */
#ifndef LOOPBACK_H
#define LOOPBACK_H

#include "aud_runtime.h"

#define LB_BASE 0xFE3302C0u
#define LB_CTRL0 0x00u
#define LB_CTRL1 0x04u
#define LB_DATAIN 0x08u
#define LB_DATALB 0x0Cu

int cvx_loopback_open(struct cvx_runtime *rt, u32 index);
u32 get_lb_channel(void);
u32 get_data_channel(void);
/* Module start: mode 1, nothing active. */
void loopback_reset_state(void);

#endif
