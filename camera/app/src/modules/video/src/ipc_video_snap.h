// Inside the encoder module: what the stream and snapshot channels share.
#ifndef IPC_VIDEO_SNAP_H
#define IPC_VIDEO_SNAP_H

#include "vxi_venc.h"

// Creates an encoder channel and starts it receiving; 0, or -1 with nothing left.
int IPC_VENC_OpenChn(int s32Chn, const VXI_VENC_CHN_ATTR_S *pstAttr, bool bSnap);

// Channel and quality for the next IPC_VENC_CreateSnap.
void IPC_VENC_SnapPrepare(int s32Chn, unsigned int u32Quality);

#endif
