/* Output channels: three per ISP context, numbered 0 to 5 globally. */
#ifndef ISP_CHN_H
#define ISP_CHN_H

#include "isp_common.h"
#include "isp_ioctl.h"

struct isp_dev;

#define ISP_CHN_NODES 6

/* Output format of a channel: ten words. */
struct isp_chn_fmt {
	u32 x;
	u32 y;
	u32 width;
	u32 height;
	u32 pix_fmt;
	u32 fmt_class;
	u32 planes;
	u32 bpp;
	u32 frame_size;
	u32 swap_uv;
};

/* What the RTOS core reports of a write path it still owns. */
struct isp_mtn_info {
	u32 active;
	u32 rsv;
	u32 base;
	u32 frame_size;
	u32 one;
	u32 width;
	u32 height;
};

/*
 * Channel record; also the stream record of the hardware operations for
 * streams 3 to 5. Streams 0 to 2 use a record with only stream_id and dev.
 */
struct chn_dev {
	u32 stream_id;
	u32 enabled;
	u32 rot_mode;
	u32 lowmem;
	u64 frame_cnt;
	u32 path_sel;
	struct isp_rect crop;
	struct isp_chn_fmt fmt;
	u32 frame_req;
	osal_spinlock_t lock;
	struct list_head done_list;
	u32 blk_size;
	struct isp_buf_desc *cur_node;
	struct isp_buf_desc nodes[ISP_CHN_NODES];
	u64 pending_send;
	u32 fps_in;
	u32 fps_out;
	struct isp_mtn_info mtn_info;
	u64 pts;
	struct isp_dev *dev;
};

/* Counters shown by the proc file. */
extern u64 tasklet_start_count[ISP_CHN_NUM];
extern u64 tasklet_end_count[ISP_CHN_NUM];
extern u32 submit_max_time;
extern u32 tasklet_max_time;

struct chn_dev *isp_get_chn(u32 chn);
int isp_chn_drv_init(u32 isp, u32 chn);
void isp_chn_drv_exit(u32 chn);
int isp_chn_cfg_buf(u32 chn, u32 force);
int isp_chn_set_attr(u32 chn, const struct isp_chn_attr *attr);
int isp_chn_set_crop(u32 chn, const struct isp_chn_crop *crop);
int isp_chn_set_rot(u32 chn, u32 mode);
int isp_chn_get_rot(u32 chn, u32 *mode);
int isp_chn_set_fps(u32 chn, const struct isp_chn_fps *fps);
int isp_chn_get_fps(u32 chn, struct isp_chn_fps *fps);
int isp_chn_set_lowmem(u32 chn, u32 flag);
int isp_chn_get_lowmem(u32 chn, u32 *flag);
int isp_chn_enable(u32 chn);
int isp_chn_disable(u32 chn);
int isp_chn_get_frame(u32 chn, struct isp_frame_info *frame);
int isp_chn_put_frame(u32 chn, const struct isp_frame_info *frame, u32 holder);
int isp_chn_irq_handler(u32 isp, u32 status);
void isp_chn_do_tasklet(u32 isp);
int isp_chn_mtn_handle_buff(u32 isp);
int isp_chn_mtn_cfg_buff(u32 isp);

#endif
