/*
 * Simulated media platform (host builds only): controls for tests and tools.
 *
 * Settings (environment):
 *   IPCAM_VXI_CALLS   file to which every library call is appended as one line
 *                     "NAME args -> result".
 *   IPCAM_VXI_FAULTS  faults to inject: "NAME=CODE[@SKIP][xCOUNT],..." makes
 *                     NAME fail with CODE (hex or decimal) after SKIP good calls,
 *                     COUNT times (default: every call).
 *   IPCAM_VXI_GRAIN   noise amplitude (0 to 16 luma steps, default 0) added to
 *                     the scene, so that encoders work at their set bit rate.
 *   IPCAM_VXI_VIDEO_FILE a video file (any container and codec FFmpeg reads)
 *                     that the post-processing channels show instead of the
 *                     synthetic scene: played on the media clock from the first
 *                     picture a channel takes, looped at its end, each picture
 *                     scaled to the channel's size. A file that cannot be
 *                     opened or decoded gives one line on stderr
 *                     ("vxi: video file ...") and the synthetic scene. Read
 *                     again after VXI_SYS_Exit or VXI_SIM_Reset.
 *   IPCAM_VXI_CVE_TOF_DUMP a folder into which the first VXI_CVE_TOF call writes
 *                     its inputs: raw.bin, calib.bin (both raw frames), coef.bin,
 *                     bpc.bin (1024 bytes) and ctrl.bin (the 76-byte control).
 * The depth scene: frames of video input pipe 1 channel 0 at 328 x 744 (the
 * depth sensor) hold, after 12 lines of 496 bytes and 6 bytes, 720 rows of
 * 480 bytes: three 240-row sub-frames of 12-bit packed samples (a, b become
 * a >> 4, b >> 4, (a & 15) | (b & 15) << 4) interleaved by row. At column x
 * of every row the depth is d = x * 8191 / 319; sub-frame 0 holds d >> 1,
 * sub-frame 1 holds (d & 1) << 11 plus the amplitude (VXI_SIM_TOF_AMP, or
 * VXI_SIM_TOF_DARK_AMP in the square of columns 140-179, rows 100-139),
 * sub-frame 2 holds 4095 - (d >> 1). VXI_CVE_TOF decodes that coding: depth
 * d, amplitude, status bits 12-13 = 1 where the amplitude is below the
 * control's u16IRLowThr, and a histogram of d >> 5 in 256 32-bit bins.
 * The synthetic scene: colour bars drifting left, a bouncing white square and
 * a digital clock of the media clock (hh:mm:ss.t) at the top left.
 */
#ifndef VXI_SIM_H
#define VXI_SIM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VXI_SIM_TOF_W 320
#define VXI_SIM_TOF_H 240
#define VXI_SIM_TOF_AMP 1000
#define VXI_SIM_TOF_DARK_AMP 10

/* Fault injection: NAME fails with code after skip good calls, count times (-1: always). */
void VXI_SIM_SetFault(const char *pszName, int32_t s32Code, int32_t s32Skip, int32_t s32Count);
void VXI_SIM_ClearFaults(void);
/* Calls of NAME since the last reset (all calls for NULL). */
uint32_t VXI_SIM_CallCount(const char *pszName);
/* The recorded call lines, one per line, in order, into buf; length written. */
size_t VXI_SIM_CallLog(char *pszBuf, size_t len);
void VXI_SIM_ResetCalls(void);
/* Writes the picture the video output shows to a PNG file; 0 or -1. The
 * environment's IPCAM_VXI_VO_SNAPSHOT names a PNG file that the output
 * replaces with what it shows, at most once a second. */
int32_t VXI_SIM_VoSnapshot(const char *pszPngPath);
/* Noise amplitude of the scene from now on (0 to 16; 0 none). */
void VXI_SIM_SetGrain(int32_t s32Amplitude);
/* Frames of a post-processing channel given out by VXI_PPU_GetChnFrame and
 * not yet released. */
uint32_t VXI_SIM_HeldFrames(int32_t s32Grp, int32_t s32Chn);
/* Blocks of contiguous media memory (VXI_SYS_PmzAlloc*) not yet freed. */
uint32_t VXI_SIM_PmzBlocks(void);
/* Resets the whole library to its state at load (tests). */
void VXI_SIM_Reset(void);

#ifdef __cplusplus
}
#endif

#endif
