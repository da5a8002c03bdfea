// SPDX-License-Identifier: GPL-2.0
/*
 * kmx_cve module shell: the platform driver and its device-tree match, the
 * framework registrations (device "cve", module "cve" id 13, proc "cve"),
 * the framework callbacks that bring the engine up and down, runtime power
 * and the ioctl dispatch.
 */
#include "cve_cmd.h"
#include "cve_reg.h"

// Connects the vision engine to the kernel and to the zubi framework, and guards its lifetime.
// Probe stores the register window, interrupt number and device in globals, then registers the
// device, module and proc entry whose callbacks use them. The module callbacks move cve_state
// between UNINIT, READY and STOPPING, and ioctls are served only while it is READY. cve_user_ref
// counts the calls in progress, so that teardown can wait for them before it releases what they
// use.
int cve_state = CVE_STATE_UNINIT;
osal_atomic_t cve_user_ref;
osal_spinlock_t cve_spinlock;
void __iomem *cve_regs_map;
int cve_irq;
void *cve_pdev;
u8 cve_timeout_flag;

static struct zubi_device *cve_device;
static int cve_regs_fixed; /* the window came from osal_ioremap, not probe */

/* ---------------- power ---------------- */

static void cve_runtime_set_power(int on, void *dev)
{
	// Power is taken only from the suspended state and given back only from the active one, so
	// repeated calls with the same value do not pile up references. Failures are logged and not
	// reported to the caller.
	if (on) {
		if (osal_pm_runtime_suspended(dev)) {
			cve_info("cve power on\n");
			if (osal_pm_runtime_get_sync(dev) < 0)
				cve_err("runtime get power error\n");
		}
	} else if (osal_pm_runtime_active(dev)) {
		cve_info("cve power off\n");
		if (osal_pm_runtime_put_sync(dev) < 0)
			cve_err("runtime put power error\n");
	}
}

/* ---------------- framework callbacks ---------------- */

static int cve_platform_module_init(void *arg)
{
	struct cve_context *ctx = &cve_context;
	int ret;

	(void)arg;
	if (cve_state == CVE_STATE_READY) {
		cve_info("cve ready, state = %d!\n", cve_state);
		return 0;
	}
	if (cve_state == CVE_STATE_STOPPING) {
		cve_err("cve state = %d!\n", cve_state);
		return CVE_ERR_BUSY;
	}
	osal_memset(ctx, 0, sizeof(*ctx));
	cve_timeout_flag = 0;
	if (osal_sema_init(&ctx->cve_sema, 1) < 0) {
		cve_err("osal sema init failed!\n");
		return CVE_ERR_NOMEM;
	}
	ret = cve_init();
	if (ret) {
		cve_err("cve platform module init failed!\n");
		osal_sema_destroy(&ctx->cve_sema);
		return ret;
	}
	// The window from probe is used when there is one. A mapping made here is marked in
	// cve_regs_fixed, because the exit callback may unmap only that one.
	if (!cve_regs_map) {
		cve_regs_map = osal_ioremap(CVE_REG_PHYS, CVE_REG_SIZE);
		cve_regs_fixed = cve_regs_map != NULL;
	}
	cve_reset_pulse();
	cve_reg_write_field(CVE_REG_ENABLE, 0, 0, 1);
	cve_reg_write_field(CVE_REG_INT_CLR, 0, 0, 0);
	cve_reg_write_field(CVE_REG_CMD_CFG, 24, 24, 0);
	cve_reg_write_field(CVE_REG_CMD_CFG, 26, 26, 1);
	ctx->op_time_on = 1;
	cve_reg_write_field(CVE_REG_CTRL, 2, 2, 1);
	ctx->run_time_on = 1;
	// The register holds two fields, so it is updated in two steps: the first keeps the low two
	// bits and sets the limit above them, the second keeps the limit and sets the low bits to 1.
	// Low bits of 2 thus end as 1.
	cve_reg_write(CVE_REG_HW_TIMEOUT, (cve_reg_read(CVE_REG_HW_TIMEOUT) &
					   3) | CVE_HW_TIMEOUT_CYCLES);
	cve_reg_write(CVE_REG_HW_TIMEOUT,
		      (cve_reg_read(CVE_REG_HW_TIMEOUT) & ~3u) | 1);
	cve_state_set(CVE_STATE_READY);
	osal_pm_runtime_enable(cve_pdev);
	cve_runtime_set_power(1, cve_pdev);
	return 0;
}

static void cve_platform_module_exit(void)
{
	struct cve_context *ctx = &cve_context;

	if (cve_state != CVE_STATE_UNINIT) {
		/* New calls are refused, blocked queries wake, and the calls
		 * already inside finish before their memory goes. */
		cve_state_set(CVE_STATE_STOPPING);
		if (ctx->wait.wait)
			osal_wakeup(&ctx->wait);
		// This polls with a sleep, so the callback must run where sleeping is allowed. It ends
		// only when every counted ioctl has dropped its reference.
		while (osal_atomic_read(&cve_user_ref))
			osal_msleep(1);
		// The engine is powered up again here because the reset and the register writes below need
		// it running, even if it was suspended.
		cve_runtime_set_power(1, cve_pdev);
		cve_reset_pulse();
		cve_deinit();
		osal_sema_destroy(&ctx->cve_sema);
		cve_cq0_func_off();
		cve_reg_write_field(CVE_REG_ENABLE, 0, 0, 0);
		cve_runtime_set_power(0, cve_pdev);
		cve_state_set(CVE_STATE_UNINIT);
		if (cve_regs_fixed) {
			osal_iounmap(cve_regs_map);
			cve_regs_map = NULL;
			cve_regs_fixed = 0;
		}
	}
	if (osal_pm_runtime_enabled(cve_pdev))
		osal_pm_runtime_disable(cve_pdev);
}

static int cve_platform_module_query_state(int *state)
{
	// Calls in progress make the module busy whatever the queues hold. With none, the UNINIT test
	// comes first, so cve_queues_busy is not asked about queues that were never set up.
	int ref = osal_atomic_read(&cve_user_ref);

	if (ref)
		*state = ZUBI_STATE_BUSY;
	else if (cve_state == CVE_STATE_UNINIT || !cve_queues_busy())
		*state = ZUBI_STATE_READY;
	else
		*state = ZUBI_STATE_BUSY;
	return ref;
}

static int cve_platform_module_notify(int event)
{
	// After a stop event new ioctls are refused and the init callback returns CVE_ERR_BUSY until
	// the exit callback has brought the state back to UNINIT. Waiters are woken on any event,
	// provided the wait queue exists.
	if (event == ZUBI_NOTIFY_STOP)
		cve_state_set(CVE_STATE_STOPPING);
	if (cve_context.wait.wait)
		osal_wakeup(&cve_context.wait);
	return 0;
}

static int cve_platform_module_get_ver_magic(void)
{
	return CVE_MOD_VERSION;
}

static struct zubi_module cve_module = {
	.name = "cve",
	.mod_id = KMX_ID_CVE,
	.init = cve_platform_module_init,
	.exit = cve_platform_module_exit,
	.query_state = cve_platform_module_query_state,
	.notify = cve_platform_module_notify,
	.get_ver = cve_platform_module_get_ver_magic,
};

/* ---------------- device ---------------- */

static int cve_open(void *private_data)
{
	(void)private_data;
	return 0;
}

static int cve_close(void *private_data)
{
	(void)private_data;
	return 0;
}

static long cve_ioctl(unsigned int cmd, unsigned long arg, void *private_data)
{
	CVE_QUERY_ARG_S *query = (CVE_QUERY_ARG_S *)arg;
	long ret;

	(void)private_data;
	/*
	 * Counted before the state is read: the framework's exit waits for it.
	 */
	osal_atomic_inc_return(&cve_user_ref);
	if (cve_state_get() != CVE_STATE_READY) {
		// The refused call must give its reference back too, or the exit callback would wait
		// forever.
		osal_atomic_dec_return(&cve_user_ref);
		cve_err("cve is not ready\n");
		return CVE_ERR_NOT_READY;
	}
	if (cmd == CVE_IOC_QUERY) {
		if (!query) {
			cve_err("query arg is NULL\n");
			ret = CVE_ERR_NULL_PTR;
		} else {
			ret = cve_query_task(query->CveHandle, query->bBlock,
					     &query->bFinish);
		}
	} else {
		ret = cve_op_entry(cmd, (void *)arg);
	}
	osal_atomic_dec_return(&cve_user_ref);
	return ret;
}

static struct zubi_fops g_cve_fops = {
	.open = cve_open,
	.release = cve_close,
	.unlocked_ioctl = cve_ioctl,
};

/* ---------------- registration ---------------- */

static int cve_module_init(void)
{
	struct zubi_proc_entry *proc;

	// The counter and lock come first because an ioctl can arrive as soon as the device is
	// registered. Until the init callback sets READY, such a call gets CVE_ERR_NOT_READY.
	if (osal_atomic_init(&cve_user_ref) < 0) {
		cve_err("osal atomic init failed!\n");
		return CVE_ERR_NOMEM;
	}
	osal_atomic_set(&cve_user_ref, 0);
	if (osal_spin_lock_init(&cve_spinlock) < 0) {
		cve_err("osal spin lock init failed!\n");
		osal_atomic_destroy(&cve_user_ref);
		return CVE_ERR_NOMEM;
	}
	cve_device = zubi_device_create("cve");
	if (!cve_device) {
		cve_emerg("osal create dev failed!\n");
		goto fail_lock;
	}
	cve_device->minor = CVE_DEV_MINOR;
	cve_device->fops = &g_cve_fops;
	if (zubi_device_register(cve_device) < 0) {
		cve_emerg("cve register device failed!\n");
		goto fail_dev;
	}
	if (zubi_module_register(&cve_module) < 0) {
		cve_emerg("cve register module failed!\n");
		goto fail_reg;
	}
	proc = zubi_create_proc_entry("cve");
	if (!proc) {
		cve_emerg("cve create proc failed!\n");
		goto fail_mod;
	}
	proc->read = cve_proc_show;
	proc->write = cve_proc_write;
	return 0;

// The labels undo the steps in reverse and fall through. If zubi_module_register fails, the jump
// to fail_reg unregisters and destroys the device, then the lock and counter.
fail_mod:
	zubi_module_unregister(KMX_ID_CVE);
fail_reg:
	zubi_device_unregister(cve_device);
fail_dev:
	zubi_device_destroy(cve_device);
	cve_device = NULL;
fail_lock:
	osal_spin_lock_destroy(&cve_spinlock);
	osal_atomic_destroy(&cve_user_ref);
	return CVE_ERR_NOMEM;
}

static int cve_module_exit(void)
{
	zubi_module_unregister(KMX_ID_CVE);
	zubi_remove_proc_entry("cve");
	osal_spin_lock_destroy(&cve_spinlock);
	osal_atomic_destroy(&cve_user_ref);
	if (cve_device) {
		zubi_device_unregister(cve_device);
		zubi_device_destroy(cve_device);
		cve_device = NULL;
	}
	return 0;
}

/* ---------------- platform driver ---------------- */

static int kmx_cve_probe(struct platform_device *pdev)
{
	struct osal_resource res;
	void __iomem *regs;
	int irq;

	printk(KERN_INFO "kmx_cve_probe\n");
	if (osal_platform_get_resource_byname(pdev, OSAL_IORESOURCE_MEM, "cve",
					      &res) < 0)
		return -EINVAL;
	// The resource end is inclusive, hence the + 1: 0x1000 to 0x1FFF is 0x1000 bytes.
	regs = devm_ioremap(&pdev->dev, res.start,
			    (unsigned long)(res.end - res.start + 1));
	if (!regs)
		return -ENOMEM;
	irq = osal_platform_get_irq_byname(pdev, "cve");
	if (irq < 1)
		dev_err(&pdev->dev, "cannot find cve IRQ\n");
	cve_irq = irq;
	cve_regs_map = regs;
	cve_pdev = &pdev->dev;
	printk(KERN_INFO "kmx_cve_probe cve_regs_map %pK cve_irq: %d\n", regs,
	       irq);
	return cve_module_init();
}

static int kmx_cve_remove(struct platform_device *pdev)
{
	(void)pdev;
	cve_module_exit();
	// The pointer is cleared only after cve_module_exit, since teardown may still write registers.
	// The devm mapping itself is released by the driver core after remove returns.
	cve_regs_map = NULL;
	return 0;
}

// The compatible string must equal the device-tree entry exactly, including the space after the
// comma. The empty entry ends the table.
static const struct of_device_id corvane_cve_dt_match[] = {
	{ .compatible = "corvane, cve" },
	{},
};
MODULE_DEVICE_TABLE(of, corvane_cve_dt_match);

static struct platform_driver kmx_cve_driver = {
    .probe = kmx_cve_probe,
    .remove = kmx_cve_remove,
    .driver =
        {
            .name = "kmx_cve",
            .of_match_table = corvane_cve_dt_match,
        },
};

static int __init cve_drv_init(void)
{
	return osal_platform_driver_register(&kmx_cve_driver);
}

static void __exit cve_drv_exit(void)
{
	osal_platform_driver_unregister(&kmx_cve_driver);
}

module_init(cve_drv_init);
module_exit(cve_drv_exit);

MODULE_LICENSE("GPL");
MODULE_VERSION("1.0");
MODULE_DESCRIPTION("kmx_cve: vision engine driver");
MODULE_SOFTDEP("pre: kmx_zubi linux_osal kmx_log");
