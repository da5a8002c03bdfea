/*
 * Constants, error codes, the trace macros and the buffer records shared by
 * every part of kmx_isp.
 */
#ifndef ISP_COMMON_H
#define ISP_COMMON_H

#include "kmx_compat.h"
#include "kmx_log.h"
#include "kmx_zubi.h"
#include "linux_osal.h"

#define ISP_DEV_NUM 2
#define ISP_CHN_PER_DEV 3
#define ISP_CHN_NUM (ISP_DEV_NUM * ISP_CHN_PER_DEV)

#define ISP_ERR_DEV_ID KMX_DEF_ERR(KMX_ID_ISP, 0x01)
#define ISP_ERR_INVALID KMX_DEF_ERR(KMX_ID_ISP, 0x03)
#define ISP_ERR_NOMEM KMX_DEF_ERR(KMX_ID_ISP, 0x0D)
#define ISP_ERR_NOBUF KMX_DEF_ERR(KMX_ID_ISP, 0x0E)
#define ISP_ERR_BUSY KMX_DEF_ERR(KMX_ID_ISP, 0x12)
#define ISP_ERR_TIMEOUT KMX_DEF_ERR(KMX_ID_ISP, 0x40)

#define isp_err(fmt, ...)                                                    \
	log_trace(KMX_LOG_ERR, KMX_ID_ISP, "[Func]:%s [Line]:%d [Err]:" fmt, \
		  __func__, __LINE__, ##__VA_ARGS__)
#define isp_warn(fmt, ...)                                                     \
	log_trace(KMX_LOG_WARN, KMX_ID_ISP, "[Func]:%s [Line]:%d [Warn]:" fmt, \
		  __func__, __LINE__, ##__VA_ARGS__)
#define isp_info(fmt, ...)                                                     \
	log_trace(KMX_LOG_INFO, KMX_ID_ISP, "[Func]:%s [Line]:%d [Info]:" fmt, \
		  __func__, __LINE__, ##__VA_ARGS__)
#define isp_dbg(fmt, ...)                                                 \
	log_trace(KMX_LOG_DEBUG, KMX_ID_ISP,                              \
		  "[Func]:%s [Line]:%d [Debug]:" fmt, __func__, __LINE__, \
		  ##__VA_ARGS__)

/* A DMA buffer of the module: device buffers, channel nodes, queue regions. */
struct isp_buf_desc {
	u32 in_use;
	u32 size;
	u32 rsv;
	u32 planes;
	void *vaddr[3];
	u64 paddr[3];
	struct list_head list;
};

/* Input format handed to the hardware operations: ten words. */
struct isp_fmt {
	u32 x;
	u32 y;
	u32 width;
	u32 height;
	u32 code;
	u32 rsv0;
	u32 one;
	u32 bpp;
	u32 rsv1[2];
};

struct isp_size {
	u32 x;
	u32 y;
	u32 width;
	u32 height;
};

struct isp_rect {
	u32 x;
	u32 y;
	u32 width;
	u32 height;
};

#endif
