/*
 * ioctl command sets and argument records of "cvx_isp_dev" and "cvx_isp_chn"
 * (type letter 'i'). Records are little-endian with fixed offsets; the
 * outside user library relies on every code and size here.
 */
#ifndef ISP_IOCTL_H
#define ISP_IOCTL_H

#include "kmx_compat.h"

/* cvx_isp_dev */
#define ISP_IOC_SET_DEV 0x40046901u
#define ISP_IOC_RESET 0x00006902u
/* Bits 31:30 of a code give the direction (1 for data from user space, 2 for data to it), bits
   29:16 the argument size, 15:8 the type and 7:0 the number. 0x40286903 is thus a 40-byte input
   record, type 0x69, number 3, so resizing isp_pub_attr would change the code itself. */
#define ISP_IOC_PUB_ATTR 0x40286903u
#define ISP_IOC_START 0x00006904u
#define ISP_IOC_STOP 0x00006905u
#define ISP_IOC_STAT_BUF_ALLOC 0x80086906u
#define ISP_IOC_STAT_BUF_FREE 0x00006907u
/* The size field 0x10 matches isp_buf_info; the put code below carries the same size with the
   opposite direction. */
#define ISP_IOC_GET_STAT_BUF 0x80106908u
#define ISP_IOC_PUT_STAT_BUF 0x40106909u
#define ISP_IOC_CFG_STAT 0x0000690Au
#define ISP_IOC_STAT_ENABLE 0x0000690Bu
#define ISP_IOC_STAT_DISABLE 0x0000690Cu
#define ISP_IOC_GET_FRAME_STATUS 0x8004690Du
#define ISP_IOC_PARAM_BUF_ALLOC 0x8008690Eu
#define ISP_IOC_PARAM_BUF_FREE 0x0000690Fu
#define ISP_IOC_GET_PARAM_BUF 0x80106910u
#define ISP_IOC_PUT_PARAM_BUF 0x40106911u
#define ISP_IOC_CFG_PARAM 0x00006912u
#define ISP_IOC_GET_MAINTAIN 0x80046913u
#define ISP_IOC_REG_DUMP 0x8008698Au

/* cvx_isp_chn; the rate and low-memory codes are numbered 0x29 to 0x32. */
#define ISP_IOC_SET_CHN 0x40046920u
#define ISP_IOC_CHN_ATTR 0x40206921u
#define ISP_IOC_CHN_ENABLE 0x00006922u
#define ISP_IOC_CHN_DISABLE 0x00006923u
#define ISP_IOC_CHN_CROP 0x40146924u
#define ISP_IOC_GET_FRAME 0x80606925u
#define ISP_IOC_PUT_FRAME 0x40606926u
#define ISP_IOC_SET_ROT 0x40046927u
#define ISP_IOC_GET_ROT 0x80046928u
#define ISP_IOC_SET_FPS 0x40086929u
/* The numbers jump from 0x29 to 0x30; closing the gap would break callers built with these codes. */
#define ISP_IOC_GET_FPS 0x80086930u
#define ISP_IOC_SET_LOWMEM 0x40046931u
#define ISP_IOC_GET_LOWMEM 0x80046932u

struct isp_pub_attr {
	u32 wnd_origin;
	u32 rsv0[3];
	u32 sns_width;
	u32 sns_height;
	u32 rsv1;
	u32 pattern;
	u32 wdr_mode;
	u8 mode;
	u8 rsv2[3];
};

/* Both values need the unsigned byte of isp_pub_attr.mode: in a signed char 0xFE would read as -2
   and match neither. */
#define ISP_MODE_MPX 0xFE
#define ISP_MODE_SLICE 0xFF

struct isp_buf_info {
	u64 paddr;
	u32 vaddr; /* always 0 towards user space */
	u32 rsv;
};

struct isp_chn_attr {
	u32 width;
	u32 height;
	u32 pix_fmt;
	u32 variant;
	u32 rsv[4];
};

struct isp_chn_crop {
	u32 rsv;
	u32 x;
	u32 y;
	u32 width;
	u32 height;
};

struct isp_chn_fps {
	u32 fps_in;
	u32 fps_out;
};

/* The reserved words put the 64-bit members on multiples of 8 (paddr at 32, pts at 80), so no
   hidden padding arises and 32-bit and 64-bit builds agree. */
struct isp_frame_info {
	u32 width;
	u32 height;
	u32 rsv0;
	u32 pix_fmt;
	u32 stride[2];
	u32 rsv1[2];
	u64 paddr[2];
	u32 rsv2[8];
	u64 pts;
	s32 pool;
	u32 mod_id;
};

/* A record that drifts from the size coded in its command stops the build here, such as 96 bytes
   against the 0x60 in ISP_IOC_GET_FRAME. */
KMX_STATIC_ASSERT(sizeof(struct isp_pub_attr) == 40,
		  "isp_pub_attr is 40 bytes");
KMX_STATIC_ASSERT(offsetof(struct isp_pub_attr, mode) == 36, "mode byte at 36");
KMX_STATIC_ASSERT(sizeof(struct isp_buf_info) == 16,
		  "isp_buf_info is 16 bytes");
KMX_STATIC_ASSERT(sizeof(struct isp_chn_attr) == 32,
		  "isp_chn_attr is 32 bytes");
KMX_STATIC_ASSERT(sizeof(struct isp_chn_crop) == 20,
		  "isp_chn_crop is 20 bytes");
KMX_STATIC_ASSERT(sizeof(struct isp_chn_fps) == 8, "isp_chn_fps is 8 bytes");
KMX_STATIC_ASSERT(sizeof(struct isp_frame_info) == 96,
		  "isp_frame_info is 96 bytes");
KMX_STATIC_ASSERT(offsetof(struct isp_frame_info, paddr) == 32,
		  "plane addresses at 32");
KMX_STATIC_ASSERT(offsetof(struct isp_frame_info, pts) == 80,
		  "time stamp at 80");
KMX_STATIC_ASSERT(offsetof(struct isp_frame_info, mod_id) == 92,
		  "module id at 92");

#endif
