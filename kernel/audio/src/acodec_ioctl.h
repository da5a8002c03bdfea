/*
 * kmx_acodec: the ioctl codes and argument records of the devices "ai", "ao",
 * "aenc" and "adec", shared with the user library (little-endian, sizes
 * asserted).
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

/* Encoder and decoder channel attributes, 20 bytes, stored as given. */
struct aenc_chn_attr {
	u32 pl_type;
	u32 point_num;
	u32 rsv0;
	u32 BufSize;
	u32 rsv1;
};

struct adec_chn_attr {
	u32 pl_type;
	u32 FrmNum;
	u32 enBitwidth;
	u32 u32BufSize;
	u32 rsv0;
};

/* Record of the encoder's frame ioctls. */
struct aenc_frame_node {
	struct acodec_frame frame;
	s32 timeout; /* ignored: get frame always waits */
	u32 rsv[3];
};

/* Record of the encoder's stream ioctls and of one stream slot. */
struct aenc_stream_node {
	u32 pu8Stream; /* the slot in the user's mapping */
	u32 pu8StreamHi;
	u64 u64PhyAddr;
	u8 user[24];
	s32 timeout;
	u32 rsv0;
	u64 offset;
	u64 rsv1;
};

/* Stream buffer info of both managers. */
struct aenc_stream_buf_info {
	u64 phys;
	u64 user_addr;
	u32 size;
	u32 rsv;
};

/* Record of the decoder's frame ioctls. */
struct adec_frame_node {
	struct acodec_frame frame;
	u32 pool_id;
	u32 wait; /* get frame: 1 wait, 0 do not */
	u32 status;
	u32 rsv[3];
};

/* Record of the decoder's stream ioctls and of one stream slot. */
struct adec_stream_node {
	u32 pu8Stream;
	u32 pu8StreamHi;
	u64 u64PhyAddr;
	u8 user[24];
	u64 rsv0;
	u64 rsv1;
	u64 offset;
	u32 status;
	u32 rsv2;
};

KMX_STATIC_ASSERT(sizeof(struct aenc_chn_attr) == 20, "aenc attributes");
KMX_STATIC_ASSERT(sizeof(struct adec_chn_attr) == 20, "adec attributes");
KMX_STATIC_ASSERT(sizeof(struct aenc_frame_node) == 64, "aenc frame record");
KMX_STATIC_ASSERT(offsetof(struct aenc_frame_node, timeout) == 48,
		  "aenc time-out at 48");
KMX_STATIC_ASSERT(sizeof(struct aenc_stream_node) == 64, "aenc stream record");
KMX_STATIC_ASSERT(offsetof(struct aenc_stream_node, timeout) == 40,
		  "aenc stream time-out at 40");
KMX_STATIC_ASSERT(offsetof(struct aenc_stream_node, offset) == 48,
		  "aenc stream offset at 48");
KMX_STATIC_ASSERT(sizeof(struct aenc_stream_buf_info) == 24, "buffer info");
KMX_STATIC_ASSERT(sizeof(struct adec_frame_node) == 72, "adec frame record");
KMX_STATIC_ASSERT(offsetof(struct adec_frame_node, pool_id) == 48,
		  "adec pool id at 48");
KMX_STATIC_ASSERT(offsetof(struct adec_frame_node, status) == 56,
		  "adec status at 56");
KMX_STATIC_ASSERT(sizeof(struct adec_stream_node) == 72, "adec stream record");
KMX_STATIC_ASSERT(offsetof(struct adec_stream_node, offset) == 56,
		  "adec stream offset at 56");
KMX_STATIC_ASSERT(offsetof(struct adec_stream_node, status) == 64,
		  "adec stream status at 64");

#define AENC_MAX_CHN 32

#define AENC_IOC_SET_CHN 0x40044500u
#define AENC_IOC_CREATE_CHN 0x40144501u
#define AENC_IOC_DESTROY_CHN 0x00004502u
#define AENC_IOC_WAKE 0x00004503u
#define AENC_IOC_GET_BUF_INFO 0x80184504u
#define AENC_IOC_SET_BUF_INFO 0x40184505u
#define AENC_IOC_PUT_FRAME 0x40304506u
#define AENC_IOC_GET_FRAME 0x80404507u
#define AENC_IOC_RELEASE_FRAME 0x40404508u
#define AENC_IOC_GET_FREE_STREAM 0x80404509u
#define AENC_IOC_PUT_STREAM 0x4040490Au /* type letter 'I' */
#define AENC_IOC_GET_STREAM 0xC040450Bu
#define AENC_IOC_RELEASE_STREAM 0xC040450Cu

#define ADEC_IOC_SET_CHN 0x40044400u
#define ADEC_IOC_CREATE_POOL 0x80044401u
#define ADEC_IOC_CREATE_CHN 0x40144402u
#define ADEC_IOC_DESTROY_CHN 0x00004403u
#define ADEC_IOC_WAKE 0x00004404u
#define ADEC_IOC_GET_BUF_INFO 0x80184405u
#define ADEC_IOC_SET_BUF_INFO 0x40184406u
#define ADEC_IOC_REQUIRE_FRAME 0x80484407u
#define ADEC_IOC_PUT_FRAME 0x40484408u
#define ADEC_IOC_GET_FRAME 0xC0484409u
#define ADEC_IOC_RELEASE_FRAME 0x4048440Au
#define ADEC_IOC_REQUIRE_STREAM 0x8048440Bu
#define ADEC_IOC_PUT_STREAM 0x4048440Cu
#define ADEC_IOC_GET_STREAM 0xC048440Du
#define ADEC_IOC_RELEASE_STREAM 0x4048440Eu
#define ADEC_IOC_RELEASE_ALL_STREAMS 0x0000440Fu
#define ADEC_IOC_WAIT_DRAINED 0x80044410u
#define ADEC_IOC_CLEAR_STREAMS 0x00004411u

#define AENC_ERR(e) KMX_DEF_ERR(KMX_ID_AENC, e)
#define ADEC_ERR(e) KMX_DEF_ERR(KMX_ID_ADEC, e)

#endif
