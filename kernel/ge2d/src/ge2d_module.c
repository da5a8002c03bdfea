// SPDX-License-Identifier: GPL-2.0
/*
 * kmx_ge2d module entry: the platform driver "kmp-ge2d" and its device-tree
 * match, bring-up (clock, job buffers, device, module record, interrupt,
 * release thread, proc file, power) and tear-down in reverse order.
 */
#include "ge2d_module.h"

// Mode 0444 makes the three parameters readable in sysfs but settable only at load time, so the
// pools sized from them cannot change under a running driver.
int direct_write_reg;
module_param(direct_write_reg, int, 0444);
MODULE_PARM_DESC(
	direct_write_reg,
	"non-zero: the CPU writes every register frame instead of the command loop");

int max_ge2d_task = 200;
module_param(max_ge2d_task, int, 0444);
MODULE_PARM_DESC(max_ge2d_task,
		 "size of the task pool and of the command ring (at most 800)");

int max_ge2d_job = 200;
module_param(max_ge2d_job, int, 0444);
MODULE_PARM_DESC(max_ge2d_job, "number of job handles (at most 400)");

// This register block lies outside the window that probe maps from the device tree; init maps it
// separately through the memory module and keeps the pointer in ge2d_power.
#define GE2D_POWER_PHYS 0xFE00010Cu
#define GE2D_POWER_LEN 32

// Private copy of the matched chip's data. It is zeroed at module load and filled by probe before
// kmp_ge2d_init() reads the clock rate and power tables from it.
struct ge2d_dev_data ge2d_tarsk_dev;
// Non-zero is reported as busy by the query-state callback, and tear-down polls until it is back
// at zero.
osal_atomic_t ge2d_atomic;
// Set to 1 only after every bring-up step that can fail has passed; kmp_ge2d_exit() does nothing
// for any other value.
u32 ge2d_init_flags;

static struct zubi_device *ge2d_device;
static struct zubi_proc_entry *ge2d_proc;
// Only the address matters: it is the device id given to request and free, so both must pass this
// same variable.
static u32 ge2d_irq_cookie;

static const struct ge2d_pwr_step ge2d_pwr_on_step = { 7, 0, 1, { 0, 0 }, 0 };
static const struct ge2d_pwr_step ge2d_pwr_off_step = { 7, 0, 0, { 0, 0 }, 0 };
static const struct ge2d_pwr_table ge2d_pwr_on_table = { 1, &ge2d_pwr_on_step };
static const struct ge2d_pwr_table ge2d_pwr_off_table = { 1,
							  &ge2d_pwr_off_step };

static const struct ge2d_dev_data ge2d_vyn = {
	.clk_rate = 667000000,
	.dp_variant = 1,
	.canvas_mode = 2,
	.src1_bit2 = 1,
	.cmd_reg234 = 1,
	.gen_reg234 = 1,
	.use_pwr_table = 1,
	.pwr_on = &ge2d_pwr_on_table,
	.pwr_off = &ge2d_pwr_off_table,
	.chip_type = 57,
	.adv_matrix = 1,
	.src2_repeat = 1,
	.rsv = { 1, 1, 1 },
};

// Not const, because probe writes the data pointer into the first entry before matching. The empty
// entry ends the table.
static struct of_device_id ge2d_match[] = {
	{ .compatible = "corvane, kmp-ge2d-vyn" },
	{},
};
MODULE_DEVICE_TABLE(of, ge2d_match);

/* ---------------- framework records ---------------- */

struct ge2d_export_funcs g_stGe2dExpFunc = {
	.begin_job = ge2d_begin_job,
	.cancel_job = ge2d_cancel_job,
	.end_job = ge2d_end_job,
	.end_job_block = ge2d_end_job_block,
	.get_max_job_num = ge2d_get_max_job_num,
	.get_max_task_num = ge2d_get_max_task_num,
	.quick_fill = ge2d_quick_fill,
	.reserved7 = NULL,
	.quick_resize = ge2d_quick_resize,
	.rotate = ge2d_rotate,
	.bit_blit = ge2d_bit_blit,
	.blend = ge2d_blend,
	.pixel_csc = ge2d_pixel_csc,
};

// Bring-up happens in probe, so the init, exit and notify callbacks of the module record have
// nothing to do and init reports success.
static int ge2d_module_register_init(void *arg)
{
	(void)arg;
	return 0;
}

static void ge2d_module_register_exit(void)
{
}

// A NULL state is accepted: nothing is written and the call still returns 0.
static int ge2d_module_query_state(int *state)
{
	if (state)
		*state = osal_atomic_read(&ge2d_atomic) ? ZUBI_STATE_BUSY
							: ZUBI_STATE_READY;
	return 0;
}

static int ge2d_module_notify(int event)
{
	(void)event;
	return 0;
}

static int ge2d_module_get_version_magic(void)
{
	return GE2D_MOD_VERSION;
}

static struct zubi_module ge2d_module = {
	.name = "ge2d",
	.mod_id = KMX_ID_GE2D,
	.init = ge2d_module_register_init,
	.exit = ge2d_module_register_exit,
	.query_state = ge2d_module_query_state,
	.notify = ge2d_module_notify,
	.get_ver = ge2d_module_get_version_magic,
	.export_funcs = &g_stGe2dExpFunc,
};

static struct zubi_fops ge2d_fops = {
	.open = ge2d_open,
	.unlocked_ioctl = ge2d_ioctl,
};

/* ---------------- power ---------------- */

static void ge2d_runtime_pwr(void *dev, int on)
{
	// A negative result is only logged, so a runtime-power failure does not stop the rest of the
	// power sequence.
	if (on) {
		if (osal_pm_runtime_get_sync(dev) < 0)
			ge2d_err("runtime get power error\n");
	} else if (osal_pm_runtime_put_sync(dev) < 0) {
		ge2d_err("runtime put power error\n");
	}
}

// Returns -1 without a clock, else the result of enabling, or 0 after disabling.
static int ge2d_clk_config(int on)
{
	void *clk = pjob_mng->clk;

	if (!clk)
		return -1;
	if (on)
		return osal_clk_prepare_enable(clk);
	osal_clk_disable_unprepare(clk);
	return 0;
}

// Runs the table's steps for the wanted direction, then switches the clock. It reads dev and clk
// from pjob_mng, so the job buffers must exist and both fields must be set first.
static void ge2d_pwr_config(int on)
{
	const struct ge2d_pwr_table *t =
		on ? ge2d_tarsk_dev.pwr_on : ge2d_tarsk_dev.pwr_off;
	u32 i;

	// Chip data left at zero has no table, and then only the clock is switched. The table defined
	// here has a count of 1, so its loop runs once.
	if (ge2d_tarsk_dev.use_pwr_table && t) {
		for (i = 0; i < t->count; i++) {
			ge2d_runtime_pwr(pjob_mng->dev,
					 t->steps[i].runtime_pwr != 0);
			if (t->steps[i].delay_us)
				osal_udelay(t->steps[i].delay_us);
		}
	}
	ge2d_clk_config(on);
	// Reset and register setup belong to power-up alone and come last, once runtime power and the
	// clock have been requested.
	if (on) {
		ge2d_soft_rst();
		ge2d_pre_init_reg();
	}
}

/* ---------------- bring-up and tear-down ---------------- */

static void ge2d_reset_counters(void)
{
	// These are globals that outlive a device unbind, so each new bring-up starts them again from
	// zero.
	begin_job_count = 0;
	job_end_count = 0;
	used_job_cnt = 0;
	job_err_count = 0;
	get_free_job_count = 0;
	put_free_job_count = 0;
	create_job_get = 0;
	create_job_put = 0;
	gaul_filter_used = 0;
}

// Acquires resources one by one; a failure jumps to the label that undoes the steps already done,
// in reverse, and every failure returns -1. Needs ge2d_tarsk_dev and ge2d_reg_map set by probe.
int kmp_ge2d_init(struct platform_device *pdev, struct device *dev)
{
	struct kmx_mem_export_funcs *mem;
	void *clk;
	int irq;

	ge2d_dbg(
		"ge2d init, CMD_LOOP_BUFFER_ALIGN_SIZE:%d, CMD_LOOP_BUFFER_ALIGN_SIZE:%d\n",
		GE2D_FRAME_BYTES, GE2D_FRAME_BYTES);
	ge2d_reset_counters();
	irq = osal_platform_get_irq_byname(pdev, "ge2d");
	// Zero is refused along with negative error codes, as it is not a usable interrupt number.
	if (irq < 1) {
		ge2d_err("get ge2d irq resource error\n");
		return -1;
	}
	clk = osal_devm_clk_get(dev, "clk_ge2d_gate");
	ge2d_dbg("ge2d: platform_dev=%p, irq=%d, clk=%p\n", pdev, irq, clk);
	if (!clk) {
		ge2d_err("kmp ge2d init fail\n");
		ge2d_dbg("params error,pdevice_dev:%p, clk:%p\n", dev, clk);
		return -1;
	}
	osal_clk_set_rate(clk, ge2d_tarsk_dev.clk_rate);
	osal_clk_prepare_enable(clk);
	// The rate is in Hz: 667000000 / 1000000 prints as 667.
	ge2d_info("ge2d clock is %d MHZ\n",
		  (int)(ge2d_tarsk_dev.clk_rate / 1000000));
	if (osal_spin_lock_init(&g_ge2d_lock) < 0) {
		ge2d_err("ge2d spin lock init failed\n");
		goto fail_clk;
	}
	if (ge2d_init_job_buffer((u32)max_ge2d_job, (u32)max_ge2d_task)) {
		ge2d_err("ge2d init buffer fail\n");
		goto fail_lock;
	}
	// Stored as soon as the job manager exists, because the power and clock helpers take both from
	// there.
	pjob_mng->clk = clk;
	pjob_mng->dev = dev;
	if (osal_atomic_init(&ge2d_atomic) < 0) {
		ge2d_err("SYS atomic init failed!\n");
		goto fail_buffer;
	}
	osal_atomic_set(&ge2d_atomic, 0);

	ge2d_dbg("ge2d create pdevice_dev\n");
	ge2d_device = zubi_device_create("ge2d");
	if (!ge2d_device) {
		ge2d_err("ge2d createdev fail\n");
		goto fail_atomic;
	}
	// The minor and the file operations must be filled in before registration, which makes the
	// node reachable.
	ge2d_device->minor = GE2D_DEV_MINOR;
	ge2d_device->fops = &ge2d_fops;
	ge2d_dbg("ge2d register device\n");
	if (zubi_device_register(ge2d_device) < 0) {
		ge2d_err("GE2D could not register ge2d devices!\n");
		goto fail_destroy;
	}
	ge2d_dbg("ge2d register zubi module\n");
	if (zubi_module_register(&ge2d_module) < 0) {
		ge2d_err("ge2d could not register module!\n");
		goto fail_unregister;
	}
	ge2d_dbg("ge2d request irq\n");
	if (osal_request_irq((unsigned int)irq, ge2d_irq_handle, NULL, "ge2d",
			     &ge2d_irq_cookie) < 0) {
		ge2d_err("ge2d request irq fail\n");
		goto fail_module;
	}
	// Recorded only after the request succeeded, so a non-zero value tells tear-down that there is
	// an interrupt to free.
	pjob_mng->irq = (u32)irq;
	pjob_mng->thread = osal_kthread_create(ge2d_irq_thread, pjob_mng,
					       "ge2d_irq_thread");
	if (!pjob_mng->thread) {
		ge2d_err("create ge2d irq thread fail\n");
		goto fail_irq;
	}
	ge2d_proc = zubi_create_proc_entry("ge2d");
	if (!ge2d_proc) {
		ge2d_emerg("GE2D register ge2d proc failed\n");
		goto fail_thread;
	}
	ge2d_proc->read = ge2d_proc_show;
	ge2d_dbg("kmp ge2d init ok\n");
	mem = zubi_module_get_func_byid(KMX_ID_MEM);
	// An absent memory module and a failed mapping both end as NULL and share one error path.
	ge2d_power = mem ? mem->remap(GE2D_POWER_PHYS, GE2D_POWER_LEN) : NULL;
	if (!ge2d_power) {
		ge2d_err("rmmap failed\n");
		goto fail_proc;
	}
	ge2d_init_flags = 1;
	// Must precede ge2d_pwr_config(), whose runtime-power request would otherwise be made on a
	// device with runtime PM still disabled.
	osal_pm_runtime_enable(dev);
	ge2d_pwr_config(1);
	ge2d_power_bit(0);
	return 0;

// The labels fall through. For example, a failed interrupt request enters at fail_module and
// undoes the module record, device node, atomic, job buffers, lock and clock, in that order. The
// power mapping is the last step that can fail, so no label has to unmap it.
fail_proc:
	zubi_remove_proc_entry("ge2d");
	ge2d_proc = NULL;
fail_thread:
	osal_kthread_destroy(pjob_mng->thread, 1);
fail_irq:
	osal_free_irq((unsigned int)irq, &ge2d_irq_cookie);
fail_module:
	zubi_module_unregister(KMX_ID_GE2D);
fail_unregister:
	zubi_device_unregister(ge2d_device);
fail_destroy:
	zubi_device_destroy(ge2d_device);
	ge2d_device = NULL;
fail_atomic:
	osal_atomic_destroy(&ge2d_atomic);
fail_buffer:
	ge2d_exit_job_buffer();
fail_lock:
	osal_spin_lock_destroy(&g_ge2d_lock);
fail_clk:
	osal_clk_disable_unprepare(clk);
	return -1;
}

void kmp_ge2d_exit(void)
{
	struct kmx_mem_export_funcs *mem;

	// Covers a bring-up that failed, which has already undone its own steps, and a second call,
	// since the flag is cleared at the end.
	if (ge2d_init_flags != 1)
		return;
	ge2d_dbg("kmx ge2d exit start\n");
	// The device node and module record go first, so that no new caller arrives while the existing
	// ones are drained.
	zubi_device_unregister(ge2d_device);
	zubi_device_destroy(ge2d_device);
	ge2d_device = NULL;
	ge2d_dbg("kmx ge2d module unregister\n");
	zubi_module_unregister(KMX_ID_GE2D);
	/* Callers that fetched the table before: woken out of their waits and
	 * gone before anything they use is freed. */
	ge2d_stop_callers();
	while (osal_atomic_read(&ge2d_atomic))
		osal_msleep(1);
	// The engine's command loop reads the ring by DMA, so it is stopped before the interrupt is
	// released and the job buffers are freed.
	ge2d_stop_cmd_queue();
	/* Only now: the registered query-state callback reads it. */
	osal_atomic_destroy(&ge2d_atomic);
	if (pjob_mng->irq)
		osal_free_irq(pjob_mng->irq, &ge2d_irq_cookie);
	// Stopped after the interrupt is freed and before the buffers go, because the thread was
	// started with pjob_mng as its argument.
	osal_kthread_destroy(pjob_mng->thread, 1);
	zubi_remove_proc_entry("ge2d");
	ge2d_proc = NULL;
	ge2d_dbg("kmx ge2d exit job buffer\n");
	ge2d_exit_job_buffer();
	osal_spin_lock_destroy(&g_ge2d_lock);
	mem = zubi_module_get_func_byid(KMX_ID_MEM);
	if (mem && mem->unmap)
		mem->unmap((void *)ge2d_power);
	ge2d_power = NULL;
	ge2d_init_flags = 0;
	ge2d_dbg("kmx ge2d exit end\n");
}

/* ---------------- platform driver ---------------- */

static int ge2d_probe(struct platform_device *pdev)
{
	const struct of_device_id *id;
	struct osal_resource res;

	if (pdev->dev.of_node) {
		// The data pointer has to be in place before the lookup, since the matched entry's data is
		// checked and copied just below.
		ge2d_match[0].data = &ge2d_vyn;
		id = of_match_node(ge2d_match, pdev->dev.of_node);
		if (!id || !id->data) {
			printk(KERN_ERR "ge2d NOT match\n");
			return -ENODEV;
		}
		ge2d_tarsk_dev = *(const struct ge2d_dev_data *)id->data;
		ge2d_dbg("chip_type:%d, adv_matrix:%d\n",
			 ge2d_tarsk_dev.chip_type, ge2d_tarsk_dev.adv_matrix);
	}
	if (osal_platform_get_resource_byname(pdev, OSAL_IORESOURCE_MEM, "ge2d",
					      &res)) {
		printk(KERN_ERR "ge2d get mem resource fail\n");
		return -ENODEV;
	}
	printk(KERN_INFO "ge2d mem name:%s, start:0x%x\n", "ge2d",
	       (u32)res.start);
	// The resource end is inclusive, hence the + 1: 0x1000 to 0x1fff is 0x1000 bytes. The mapping
	// is device-managed, so the driver core removes it after a failed probe or a remove.
	ge2d_reg_map = devm_ioremap(&pdev->dev, res.start,
				    (unsigned long)(res.end - res.start + 1));
	if (!ge2d_reg_map)
		return -ENOMEM;
	printk(KERN_INFO "ge2d_reg_map:%p\n", ge2d_reg_map);
	if (kmp_ge2d_init(pdev, &pdev->dev) < 0) {
		printk(KERN_ERR "kmp ge2d init fail!\n");
		// The managed mapping disappears once probe fails, so the global must not keep pointing at
		// it.
		ge2d_reg_map = NULL;
		return -1;
	}
	return 0;
}

/* The register window goes with the device, after the device node, the
 * interrupt and the release thread that use it. */
static int ge2d_remove(struct platform_device *pdev)
{
	(void)pdev;
	kmp_ge2d_exit();
	ge2d_reg_map = NULL;
	return 0;
}

static struct platform_driver ge2d_driver = {
    .probe = ge2d_probe,
    .remove = ge2d_remove,
    .driver =
        {
            .name = "kmp-ge2d",
            .of_match_table = ge2d_match,
        },
};

static int __init ge2d_module_init(void)
{
	// Cleared before registering, because registration can run probe at once for a device that is
	// already present, and probe fills this structure.
	osal_memset(&ge2d_tarsk_dev, 0, sizeof(ge2d_tarsk_dev));
	return osal_platform_driver_register(&ge2d_driver);
}

static void __exit ge2d_module_exit(void)
{
	// Unregistering runs ge2d_remove() for a bound device, which is how unloading the module
	// reaches the full tear-down.
	osal_platform_driver_unregister(&ge2d_driver);
}

module_init(ge2d_module_init);
module_exit(ge2d_module_exit);

MODULE_LICENSE("GPL");
MODULE_VERSION("1.0");
MODULE_DESCRIPTION("kmx_ge2d: 2D graphics engine driver");
// A soft dependency only sets modprobe's load order; loading with insmod does not pull these
// modules in.
MODULE_SOFTDEP("pre: kmx_zubi linux_osal kmx_log");
