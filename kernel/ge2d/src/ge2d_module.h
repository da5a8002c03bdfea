/*
 * Module shell of kmx_ge2d: bring-up and tear-down, the character device
 * "ge2d" with its ioctl set, the proc file and the function table published
 * under module id 10.
 */
#ifndef GE2D_MODULE_H
#define GE2D_MODULE_H

#include "ge2d_ops.h"

#define GE2D_IOC_BEGIN_JOB 0xC0084700u
#define GE2D_IOC_END_JOB 0x40084701u
#define GE2D_IOC_WAIT_ALL_DONE 0x00004702u
#define GE2D_IOC_SOFT_RESET 0x00004703u
#define GE2D_IOC_QUICK_COPY 0x40D84704u
#define GE2D_IOC_QUICK_FILL 0x40784705u
#define GE2D_IOC_QUICK_RESIZE 0x40D84706u
#define GE2D_IOC_QUICK_DEFLICKER 0x40D84707u
#define GE2D_IOC_BIT_BLIT 0x41C0470Fu
#define GE2D_IOC_PATTERN_FILL 0x41A84710u
#define GE2D_IOC_MASK_BLEND 0x41B04714u
#define GE2D_IOC_CANCEL_JOB 0x40084715u
#define GE2D_IOC_WAIT_DONE 0x40084716u
#define GE2D_IOC_ROTATE 0x40E04718u
#define GE2D_IOC_BLEND 0x41484719u
#define GE2D_IOC_PIXEL_CSC 0x40D8471Au

/* g_stGe2dExpFunc, fetched by other modules under module id 10. */
struct ge2d_export_funcs {
	int (*begin_job)(u64 *handle);
	int (*cancel_job)(u64 handle);
	int (*end_job)(u64 handle, ge2d_job_cb cb, void *data);
	int (*end_job_block)(u64 handle, ge2d_job_cb cb, void *data);
	int (*get_max_job_num)(void);
	int (*get_max_task_num)(void);
	int (*quick_fill)(struct ge2d_quick_fill_arg *arg);
	void *reserved7;
	int (*quick_resize)(struct ge2d_quick_arg *arg);
	int (*rotate)(struct ge2d_rotate_arg *arg);
	int (*bit_blit)(struct ge2d_bitblit_arg *arg);
	int (*blend)(struct ge2d_blend_arg *arg);
	int (*pixel_csc)(struct ge2d_quick_arg *arg);
};

extern struct ge2d_export_funcs g_stGe2dExpFunc;
extern osal_atomic_t ge2d_atomic;
extern u32 ge2d_init_flags;

int kmp_ge2d_init(struct platform_device *pdev, struct device *dev);
void kmp_ge2d_exit(void);

int ge2d_open(void *private_data);
long ge2d_ioctl(unsigned int cmd, unsigned long arg, void *private_data);
int ge2d_proc_show(void *seqfile);

#endif
