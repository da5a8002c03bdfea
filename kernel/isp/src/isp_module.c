// SPDX-License-Identifier: GPL-2.0
/*
 * kmx_isp module shell: entry and exit, registration with kmx_zubi as module
 * "isp" (id 7) with the exported table, the frame sender of the bind service,
 * and bring-up of ISP 0 (and ISP 1 when cam_num is 2).
 */
#include "isp_module.h"
#include "kmx_media.h"

/* uint: the area may lie above 2 GiB, which an int parameter cannot take. */
static unsigned int preset_addr;
module_param(preset_addr, uint, 0444);
MODULE_PARM_DESC(
	preset_addr,
	"physical address of the 3A preset area mapped by cvx_isp_dev");

// Signed, so a negative value can be loaded; isp_param_preset_size() turns it into 0.
static int preset_size = 0x100000;
module_param(preset_size, int, 0444);
MODULE_PARM_DESC(
	preset_size,
	"size in bytes of the 3A preset area; longer mappings are refused");

// Tested only for being 2: with 0 or 3 the shell brings up ISP 0 alone, just as with 1. The raw
// value is still handed on to isp_drv_init().
static int cam_num = 1;
module_param(cam_num, int, 0444);
MODULE_PARM_DESC(cam_num, "number of cameras; 2 brings up ISP 1 besides ISP 0");

// Holds the device reference taken by of_find_device_by_node() in isp_init(); it is dropped in
// isp_exit(), or in isp_init() itself when bring-up fails.
static struct platform_device *isp_pdev;

u32 isp_param_cam_num(void)
{
	return (u32)cam_num;
}

u32 isp_param_preset_addr(void)
{
	return preset_addr;
}

u32 isp_param_preset_size(void)
{
	// Without the sign test, -1 would be cast to 4294967295 and lift the size limit.
	return preset_size > 0 ? (u32)preset_size : 0;
}

// Gate for the exported wrappers below. The context must exist and be initialised, and an index
// other than 0 also needs cam_num 2: with cam_num 1, ISP 1 gives 0 whatever state its context is
// in.
int isp_dev_available(u32 isp)
{
	struct isp_dev *ctx = isp_get_dev(isp);

	return ctx && ctx->initialised && (isp == 0 || cam_num == 2);
}

/* ---------------- exported table ---------------- */

static u32 isp_exp_dev_status(u32 isp)
{
	return isp_dev_available(isp) ? isp_drv_dev_status(isp) : 0;
}

/* 0 for a bad index: an error code here would read as a frame-done status. */
static u32 isp_exp_irq_status(u32 isp)
{
	return isp_dev_available(isp) ? isp_drv_irq_status(isp) : 0;
}

static int isp_exp_irq_handler(u32 isp, u32 status)
{
	return isp_dev_available(isp) ? isp_irq_handler(isp, status)
				      : ISP_ERR_INVALID;
}

static int isp_exp_mpx_handler(u32 isp, u32 status)
{
	return isp_dev_available(isp) ? isp_mpx_handler(isp, status)
				      : ISP_ERR_INVALID;
}

static int isp_exp_slice_notify(u32 isp, u32 half)
{
	return isp_dev_available(isp) ? isp_drv_slice_notify(isp, half)
				      : ISP_ERR_INVALID;
}

static int isp_exp_mpx_notify(u32 isp)
{
	return isp_dev_available(isp) ? isp_drv_mpx_notify(isp)
				      : ISP_ERR_INVALID;
}

static int isp_exp_mtn_status(u32 isp, u32 *out)
{
	if (!isp_dev_available(isp) || !out)
		return ISP_ERR_INVALID;
	return isp_drv_mtn_status(isp, out);
}

struct isp_export_funcs export_isp_funcs = {
	.dev_status = isp_exp_dev_status,
	.irq_status = isp_exp_irq_status,
	.irq_handler = isp_exp_irq_handler,
	.mpx_handler = isp_exp_mpx_handler,
	.slice_notify = isp_exp_slice_notify,
	.mpx_notify = isp_exp_mpx_notify,
	.mtn_status = isp_exp_mtn_status,
};

/* ---------------- framework records ---------------- */

static int isp_mod_init(void *arg)
{
	(void)arg;
	return 0;
}

// Empty because isp_module_exit() tears down the drivers, channels and devices itself.
static void isp_mod_exit(void)
{
}

static int isp_mod_get_ver(void)
{
	return ISP_MOD_VERSION;
}

static struct zubi_module isp_module = {
	.name = "isp",
	.mod_id = KMX_ID_ISP,
	.init = isp_mod_init,
	.exit = isp_mod_exit,
	.get_ver = isp_mod_get_ver,
	.export_funcs = &export_isp_funcs,
};

static int isp_bind_callback(int dev, int chn)
{
	isp_dbg("VI BIND CALL BACK! devId:%d,chnId:%d\n", dev, chn);
	return 0;
}

// Static storage, since its address is handed to register_sender() and has to outlive
// isp_module_init().
static struct kmx_bind_sender isp_sender;

/* ---------------- entry and exit ---------------- */

int isp_module_init(struct platform_device *pdev, struct device *dev, u32 cams)
{
	struct kmx_sys_export_funcs *sys;

	// Each of the first three steps undoes the earlier ones in reverse order when it fails;
	// nothing is registered yet, so isp_module_exit() is not used here.
	if (isp_dev_init()) {
		isp_err("Failed to init isp dev!\n");
		return -1;
	}
	if (isp_chn_init()) {
		isp_dev_exit();
		isp_err("Failed to init isp chn!\n");
		return -1;
	}
	if (zubi_module_register(&isp_module) < 0) {
		isp_chn_exit();
		isp_dev_exit();
		isp_err("isp could not register module!\n");
		return -1;
	}

	isp_sender.mod_id = KMX_ID_ISP;
	isp_sender.dev_num = ISP_DEV_NUM;
	isp_sender.chn_num = ISP_CHN_PER_DEV;
	isp_sender.bind = isp_bind_callback;
	// A missing sys table or a null register_sender is not an error: bring-up goes on without a
	// sender.
	sys = zubi_module_get_func_byid(KMX_ID_SYS);
	if (sys && sys->register_sender)
		sys->register_sender(&isp_sender);
	isp_info("isp register sender ok!\n");

	// The short circuit fixes the order: ISP 1 is tried only after ISP 0 came up and only for two
	// cameras, the users last. On failure the full exit path runs, so it can meet an ISP 1 or
	// users that were not brought up.
	if (isp_drv_init(0, pdev, dev, cams) ||
	    (cams == 2 && isp_drv_init(1, pdev, dev, cams)) ||
	    isp_drv_users_init() < 0) {
		isp_module_exit(cams);
		return -1;
	}
	isp_info("ZUBI_MODULE_Register[isp] successful\n");
	return 0;
}

void isp_module_exit(u32 cams)
{
	struct kmx_sys_export_funcs *sys;

	// First, so that the exported table is withdrawn before the drivers, channels and devices
	// behind it go away.
	zubi_module_unregister(KMX_ID_ISP);
	/*
	 * The sender goes with the module so that a reload can register again.
	 */
	sys = zubi_module_get_func_byid(KMX_ID_SYS);
	if (sys && sys->unregister_sender)
		sys->unregister_sender(KMX_ID_ISP);
	isp_drv_exit(0);
	// cams has to be the value given to isp_module_init(), or ISP 1 would be left up.
	if (cams == 2)
		isp_drv_exit(1);
	isp_drv_users_exit();
	isp_chn_exit();
	isp_dev_exit();
}

static int __init isp_init(void)
{
	struct device_node *np;

	np = of_find_node_by_name(NULL, "isp0");
	if (!np) {
		printk(KERN_ERR "Failed to get isp0 node\n");
		return -1;
	}
	isp_pdev = of_find_device_by_node(np);
	// The node was needed just for the lookup; the device found holds a reference of its own.
	of_node_put(np);
	printk(KERN_INFO "isp init, cam_num: %d, preset addr: 0x%x\n", cam_num,
	       preset_addr);
	// The null test has to come first, because the second operand dereferences isp_pdev.
	if (!isp_pdev ||
	    isp_module_init(isp_pdev, &isp_pdev->dev, (u32)cam_num)) {
		printk(KERN_ERR "Failed to init isp_module\n");
		if (isp_pdev)
			put_device(&isp_pdev->dev);
		isp_pdev = NULL;
		return -1;
	}
	return 0;
}

static void __exit isp_exit(void)
{
	// The parameter is read-only in sysfs (0444), so this is the same count that isp_init() used.
	isp_module_exit((u32)cam_num);
	if (isp_pdev)
		put_device(&isp_pdev->dev);
	isp_pdev = NULL;
}

module_init(isp_init);
module_exit(isp_exit);

MODULE_LICENSE("GPL");
MODULE_VERSION("1.0");
MODULE_DESCRIPTION("kmx_isp: image signal processor driver");
// A hint for modprobe, which loads these first; insmod ignores it.
MODULE_SOFTDEP("pre: kmx_zubi linux_osal kmx_log");
