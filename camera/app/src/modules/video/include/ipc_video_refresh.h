/*
 * Refresh callbacks of the video group (group 5, sub-ids 1 to 8), called by
 * the configuration store with the proposed record before it is stored:
 * 0 applied (store it), -2 unchanged (store nothing), -1 failed.
 */
#ifndef IPC_VIDEO_REFRESH_H
#define IPC_VIDEO_REFRESH_H

#ifdef __cplusplus
extern "C" {
#endif

int IPC_VIDEO_RefreshVin(int s32Chn, const void *pParam);
int IPC_VIDEO_RefreshStream(int s32Chn, const void *pParam);
int IPC_VIDEO_RefreshSnap(int s32Chn, const void *pParam);
int IPC_VIDEO_RefreshOsd(int s32Chn, const void *pParam);
int IPC_VIDEO_RefreshMask(int s32Chn, const void *pParam);
int IPC_VIDEO_RefreshImage(int s32Chn, const void *pParam);
int IPC_VIDEO_RefreshVout(int s32Chn, const void *pParam);
int IPC_VIDEO_RefreshPicinPic(int s32Chn, const void *pParam);

/* Registers the eight callbacks for sub-ids 1 to 8. */
void IPC_VIDEO_RegisterRefresh(void);

#ifdef __cplusplus
}
#endif

#endif
