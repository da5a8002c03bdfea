/* The record module's wall clock: file start times, file names and the log's
 * time. Tools and tests can set it and let it run faster or not at all. */
#ifndef REC_CLOCK_H
#define REC_CLOCK_H

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Seconds since the epoch. */
time_t REC_CLOCK_Now(void);
/* From now on the clock reads s64Now, advancing dRate seconds per real
 * second (0: stands still until set again). */
void REC_CLOCK_Set(int64_t s64Now, double dRate);
/* Back to the system clock. */
void REC_CLOCK_Reset(void);

#ifdef __cplusplus
}
#endif

#endif
