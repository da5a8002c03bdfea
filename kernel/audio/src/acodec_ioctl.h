/*
 * kmx_acodec: the ioctl codes and argument records of the devices "ai" and
 * "ao", shared with the user library (little-endian, sizes asserted).
 */
#ifndef ACODEC_IOCTL_H
#define ACODEC_IOCTL_H

#include "acodec_common.h"

/* Input and output device attributes, 40 bytes, stored as given. */
struct ai_dev_attr {
	u32 sample_rate;
	u32 bit_width;
	u32 rsv0;
	u32 sound_mode;
	u32 rsv1;
	u32 FrmNum;
	u32 point_num;
	u32 rsv2[3];
};

#define ao_dev_attr ai_dev_attr

/* Record of every input frame ioctl; the node copy of it too. */
struct ai_frame_node {
	u32 pool_id;
	u32 rsv0;
	struct acodec_frame frame1;
	struct acodec_frame frame2;
	s32 timeout;
	u32 rsv1[3];
};

/* Record of the output require, get and release ioctls. */
struct ao_frame_node {
	u32 pool_id;
	u32 rsv0;
	struct acodec_frame frame;
	s32 timeout;
	u32 rsv1[3];
};

struct ao_status {
	u32 depth;
	u32 room;
	u32 frm_cnt;
};

KMX_STATIC_ASSERT(sizeof(struct ai_dev_attr) == 40, "device attributes");
KMX_STATIC_ASSERT(offsetof(struct ai_dev_attr, FrmNum) == 20, "FrmNum at 20");
KMX_STATIC_ASSERT(sizeof(struct ai_frame_node) == 120, "ai frame record");
KMX_STATIC_ASSERT(offsetof(struct ai_frame_node, frame2) == 56,
		  "second frame at 56");
KMX_STATIC_ASSERT(offsetof(struct ai_frame_node, timeout) == 104,
		  "ai time-out at 104");
KMX_STATIC_ASSERT(sizeof(struct ao_frame_node) == 72, "ao frame record");
KMX_STATIC_ASSERT(offsetof(struct ao_frame_node, timeout) == 56,
		  "ao time-out at 56");

#define AI_IOC_SET_DEV 0x40044900u
#define AI_IOC_SET_ATTR 0x40284901u
#define AI_IOC_GET_ATTR 0x80284902u
#define AI_IOC_ENABLE 0x80044903u
#define AI_IOC_DISABLE 0x00004904u
#define AI_IOC_CREATE_CHN 0x40044905u
#define AI_IOC_DESTROY_CHN 0x00004906u
#define AI_IOC_REQUIRE 0x80784907u
#define AI_IOC_PUT_FRAME 0x40784908u
#define AI_IOC_GET_FRAME 0xC0784909u
#define AI_IOC_RELEASE 0x4078490Au

#define AO_IOC_SET_DEV 0x40044F00u
#define AO_IOC_SET_ATTR 0x40284F01u
#define AO_IOC_GET_ATTR 0x80284F02u
#define AO_IOC_WAKE 0x00004F03u
#define AO_IOC_ENABLE 0x00004F04u
#define AO_IOC_DISABLE 0x00004F05u
#define AO_IOC_CREATE_CHN 0x40044F06u
#define AO_IOC_DESTROY_CHN 0x00004F07u
#define AO_IOC_REQUIRE 0x80484F08u
#define AO_IOC_PUT_FRAME 0x40304F09u
#define AO_IOC_GET_FRAME 0xC0484F0Au
#define AO_IOC_RELEASE 0x40484F0Bu
#define AO_IOC_STATUS 0x800C4F0Cu

#define AI_ERR(e) KMX_DEF_ERR(KMX_ID_AI, e)
#define AO_ERR(e) KMX_DEF_ERR(KMX_ID_AO, e)

#endif
