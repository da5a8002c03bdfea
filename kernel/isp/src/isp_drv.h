/* The ISP device core: one record per ISP context. */
#ifndef ISP_DRV_H
#define ISP_DRV_H

#include "isp_blocks.h"
#include "isp_chn.h"
#include "isp_common.h"
#include "isp_ioctl.h"
#include "isp_queue.h"

#define ISP_REG_PHYS 0xFF000000u
#define ISP_REG_WINDOW 0x11000u
/* Buffered access keeps offsets below the register-list DMA's own registers. */
#define ISP_REG_BUFFERED_LIMIT 0x10000u

/* Register memory: write lists A and B and the register image. */
#define ISP_REG_MEM_SIZE 0xA0000u
#define ISP_WREG_A_OFS 0x0u
#define ISP_WREG_B_OFS 0x40000u
#define ISP_RREG_OFS 0x80000u
#define ISP_WREG_LIST_SIZE 0x40000u
#define ISP_WREG_ENTRIES (ISP_WREG_LIST_SIZE / 8)
#define ISP_RREG_SIZE 0x20000u
#define ISP_RREG_ENTRIES (ISP_RREG_SIZE / 8)

#define ISP_LUT_SIGN_NUM 256
/* One position-index word per buffered register (multiplexed lists). */
#define ISP_MPX_INDEX_NUM (ISP_REG_BUFFERED_LIMIT / 4)

enum isp_access_mode {
	ISP_ACCESS_DIRECT = 0,
	ISP_ACCESS_BUFFERED = 1,
};

enum isp_buf_idx {
	ISP_BUF_RREG = 0,
	ISP_BUF_WREG_A,
	ISP_BUF_WREG_B,
	ISP_BUF_PTNR0,
	ISP_BUF_PTNR1,
	ISP_BUF_MCNR0,
	ISP_BUF_MCNR1,
	ISP_BUF_NUM,
};

struct isp_lut_sign {
	s32 id;
	s32 offset;
	s32 first_pos;
	s32 next_pos;
	s32 open;
};

struct isp_hw_ops;

struct isp_dev {
	u32 index;
	osal_atomic_t *users;
	osal_spinlock_t status_lock;
	osal_mutex_t mutex;
	void __iomem *regs;
	u32 reg_base;
	u32 access_mode;
	u32 slice_mode;
	u32 sign_mode;
	u32 mpx_mode;
	u32 maintain;
	u32 mcnr_en;
	u32 ptnr_en;
	u32 tnr_bits;
	u32 cam_num;
	void *isp_clk;
	void *apb_clk;
	u32 clk_on; /* ISP_CLK_* enabled by init, disabled by exit */
	struct device *dev;
	struct platform_device *pdev;
	struct isp_lut_sign lut_sign[ISP_LUT_SIGN_NUM];
	struct isp_fmt fmt;
	struct isp_size slice_size[2];
	u32 wreg_cnt;
	u32 wreg_cnt_bk;
	u32 frame_cnt;
	struct isp_buf_queue stat_queue;
	osal_wait_t wait;
	u32 frame_status;
	u32 started;
	u32 post_pending;
	u32 post_run;
	osal_task_t *post_thread;
	osal_completion_t post_done;
	struct isp_buf_queue param_queue;
	osal_spinlock_t wreg_lock;
	/* a task's batch of writes under the write-list lock (isp_reg.c) */
	const void *wreg_owner;
	const void *wreg_fast; /* the owner, while its writes append inline */
	u32 wreg_depth;
	unsigned long wreg_flags;
	/*
	 * Multiplexed lists: where each register's entry lies, and the signs
	 * that are open, so that a write finds both without a search.
	 */
	u32 mpx_pos[ISP_MPX_INDEX_NUM];
	u32 mpx_gen;
	u32 mpx_cnt;
	u32 mpx_full; /* an older generation's word means no entry */
	const u32 *mpx_list;
	u16 lut_open[ISP_LUT_SIGN_NUM];
	u32 lut_open_num;
	struct isp_buf_desc bufs[ISP_BUF_NUM];
	const struct isp_hw_ops *ops;
	struct isp_slice_info slice[ISP_CHN_PER_DEV];
	struct chn_dev *chn[ISP_CHN_PER_DEV];
	u32 initialised; /* isp_drv_init ran: the context takes requests */
	u32 user_refs; /* resets of this context not yet paired with a stop */
};

/* Counters shown by the proc file. */
extern u64 isp_irq_count;
extern u32 isp_irq_max_time;

struct isp_dev *isp_get_dev(u32 isp);
struct kmx_sys_export_funcs *isp_drv_sys_funcs(void);
struct kmx_vb_export_funcs *isp_drv_vb_funcs(void);
struct kmx_mtn_export_funcs *isp_drv_mtn_funcs(void);
struct kmx_mem_export_funcs *isp_drv_mem_funcs(void);
int isp_drv_users_init(void);
void isp_drv_users_exit(void);
int isp_drv_init(u32 isp, struct platform_device *pdev, struct device *dev,
		 u32 cam_num);
void isp_drv_exit(u32 isp);
int isp_drv_convert_format(struct isp_fmt *fmt,
			   const struct isp_pub_attr *attr);
int isp_dev_pub_attr(u32 isp, const struct isp_pub_attr *attr);
int isp_drv_ptnr_buf_alloc(u32 isp, const struct isp_fmt *fmt);
int isp_drv_mcnr_buf_alloc(u32 isp, const struct isp_fmt *fmt);
void isp_drv_mcnr_buf_free(u32 isp);
int isp_drv_cfg_mcnr_mif_buf(u32 isp, u32 half);
int isp_drv_cfg_ptnr_mif_buf(u32 isp, u32 half);
int isp_dev_reset(u32 isp);
int isp_dev_start(u32 isp);
int isp_dev_stop(u32 isp);
int isp_drv_start_apb_dma(u32 isp, u32 list);
u32 isp_drv_irq_status(u32 isp);
u32 isp_drv_get_frame_num(u32 isp);
u32 isp_drv_dev_status(u32 isp);
int isp_drv_mtn_status(u32 isp, u32 *out);
u32 isp_dev_get_mpx(u32 isp);
int isp_irq_handler(u32 isp, u32 status);
int isp_mpx_handler(u32 isp, u32 status);
int isp_drv_slice_notify(u32 isp, u32 half);
int isp_drv_mpx_notify(u32 isp);
int isp_drv_wakeup_wait_queue(u32 isp, u32 status);
int isp_dev_get_frame_status(u32 isp, u32 *out);
int isp_drv_mtn_config(u32 isp);
int isp_dev_cfg_maintain(u32 isp, u32 *out);
int isp_dev_reg_dump(u32 isp, u64 *out);

#endif
