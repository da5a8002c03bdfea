// Inside the encoder module: what the encoder start hands the snapshot channel.
#ifndef IPC_VIDEO_SNAP_H
#define IPC_VIDEO_SNAP_H

// Channel and quality for the next IPC_VENC_CreateSnap.
void IPC_VENC_SnapPrepare(int s32Chn, unsigned int u32Quality);

#endif
