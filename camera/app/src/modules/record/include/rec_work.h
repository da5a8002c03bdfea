/* Recorder: stopped and started again by the SD-card manager around every
 * card change. */
#ifndef REC_WORK_H
#define REC_WORK_H

#ifdef __cplusplus
extern "C" {
#endif

int REC_WORK_Start(void);
int REC_WORK_Stop(void);
/* One JPEG picture of the sensor into the card's photo folder: 0, or -1
 * (no card ready, not recording, no such sensor, or a failed picture or write). */
int REC_WORK_Capture(int s32Sensor);

#ifdef __cplusplus
}
#endif

#endif
