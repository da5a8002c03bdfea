/* Module shell of kmx_isp: parameters, devices, proc file, exported table. */
#ifndef ISP_MODULE_H
#define ISP_MODULE_H

#include "isp_drv.h"

#define ISP_MOD_VERSION 20210827

/* Exported table, in the order the outside capture module relies on. */
struct isp_export_funcs {
	u32 (*dev_status)(u32 isp);
	u32 (*irq_status)(u32 isp);
	int (*irq_handler)(u32 isp, u32 status);
	int (*mpx_handler)(u32 isp, u32 status);
	int (*slice_notify)(u32 isp, u32 half);
	int (*mpx_notify)(u32 isp);
	int (*mtn_status)(u32 isp, u32 *out);
};

extern struct isp_export_funcs export_isp_funcs;

/* Module parameters as loaded. */
u32 isp_param_cam_num(void);
u32 isp_param_preset_addr(void);
u32 isp_param_preset_size(void);

/* 1 when ISP isp was brought up at load. */
int isp_dev_available(u32 isp);

int isp_module_init(struct platform_device *pdev, struct device *dev,
		    u32 cam_num);
void isp_module_exit(u32 cam_num);
int isp_dev_init(void);
void isp_dev_exit(void);
int isp_chn_init(void);
void isp_chn_exit(void);
int isp_proc_show(void *seqfile);
int isp_dev_mmap(osal_vm_t *vm, unsigned long start, unsigned long end,
		 unsigned long pgoff, void *private_data);

#endif
