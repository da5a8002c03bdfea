// SPDX-License-Identifier: GPL-2.0
/*
 * The character devices "cvx_isp_dev" (one ISP: buffers, statistics,
 * parameters, start and stop) and "cvx_isp_chn" (one output channel), their
 * ioctl dispatch, and the mapping of the 3A preset area. The framework hands
 * every ioctl a kernel copy of its record; each open file keeps the ISP or
 * channel index set by its first ioctl.
 */
#include "isp_module.h"
#include "kmx_media.h"

static struct zubi_device *isp_dev_node;
static struct zubi_device *isp_chn_node;

/* ---------------- cvx_isp_dev ---------------- */

static int isp_dev_open(void *private_data)
{
	(void)private_data;
	return 0;
}

static int isp_dev_release(void *private_data)
{
	(void)private_data;
	return 0;
}

static long isp_dev_cfg_param(u32 isp)
{
	u32 maintain = 0;
	long ret;

	isp_drv_mtn_status(isp, &maintain);
	if (maintain == 0)
		ret = isp_dev_cfg_param_buf(isp);
	else
		ret = isp_dev_busy_param_buf(isp);
	isp_dev_param_free(isp);
	return ret;
}

static long isp_dev_ioctl(unsigned int cmd, unsigned long arg,
			  void *private_data)
{
	u32 *index = private_data;
	void *rec = (void *)arg;
	struct isp_buf_info *info = rec;
	u32 isp;
	long ret;

	if (cmd == ISP_IOC_SET_DEV) {
		*index = *(u32 *)rec;
		return 0;
	}
	isp = *index;
	if (!isp_dev_available(isp))
		return ISP_ERR_INVALID;

	switch (cmd) {
	case ISP_IOC_RESET:
		return isp_dev_reset(isp);
	case ISP_IOC_PUB_ATTR:
		return isp_dev_pub_attr(isp, rec);
	case ISP_IOC_START:
		return isp_dev_start(isp);
	case ISP_IOC_STOP:
		return isp_dev_stop(isp);
	case ISP_IOC_STAT_BUF_ALLOC:
		return isp_dev_stat_buf_alloc(isp, rec);
	case ISP_IOC_STAT_BUF_FREE:
		return isp_dev_stat_buf_free(isp);
	case ISP_IOC_GET_STAT_BUF:
		ret = isp_dev_get_stat_buf(isp, info);
		info->vaddr = 0; /* kernel addresses stay in the kernel */
		return ret;
	case ISP_IOC_PUT_STAT_BUF:
		info->vaddr =
			0; /* regions are found by physical address only */
		return isp_dev_put_stat_buf(isp, info);
	case ISP_IOC_CFG_STAT:
		isp_dev_set_stat_fmt(isp);
		if (isp_dev_get_mpx(isp))
			return 0;
		return isp_dev_cfg_stat_buf(isp);
	case ISP_IOC_STAT_ENABLE:
		return isp_dev_stat_enable(isp);
	case ISP_IOC_STAT_DISABLE:
		return isp_dev_stat_disable(isp);
	case ISP_IOC_GET_FRAME_STATUS:
		return isp_dev_get_frame_status(isp, rec);
	case ISP_IOC_PARAM_BUF_ALLOC:
		return isp_dev_param_buf_alloc(isp, rec);
	case ISP_IOC_PARAM_BUF_FREE:
		return isp_dev_param_buf_free(isp);
	case ISP_IOC_GET_PARAM_BUF:
		ret = isp_dev_get_param_buf(isp, info);
		info->vaddr = 0;
		return ret;
	case ISP_IOC_PUT_PARAM_BUF:
		info->vaddr = 0;
		return isp_dev_put_param_buf(isp, info);
	case ISP_IOC_CFG_PARAM:
		return isp_dev_cfg_param(isp);
	case ISP_IOC_GET_MAINTAIN:
		return isp_dev_cfg_maintain(isp, rec);
	case ISP_IOC_REG_DUMP:
		return isp_dev_reg_dump(isp, rec);
	default:
		return ISP_ERR_INVALID;
	}
}

/*
 * Maps the 3A preset area for user space, never more than preset_size bytes
 * of it: the caller's length alone would reach any physical memory.
 */
int isp_dev_mmap(osal_vm_t *vm, unsigned long start, unsigned long end,
		 unsigned long pgoff, void *private_data)
{
	unsigned long len = end - start;
	u32 base = isp_param_preset_addr();

	(void)pgoff;
	(void)private_data;
	if (base == 0) {
		isp_err("WARNING: No 3A Preset Paddr Set\n");
		return ISP_ERR_INVALID;
	}
	/* A page-frame mapping starts at the page floor: an unaligned area
	 * would show what lies before it. */
	if (base & ((1u << PAGE_SHIFT) - 1)) {
		isp_err("3A preset area 0x%x is not page aligned\n", base);
		return ISP_ERR_INVALID;
	}
	if (end <= start || len > isp_param_preset_size()) {
		isp_err("mmap of 0x%lx bytes exceeds the 3A preset area of 0x%x\n",
			len, isp_param_preset_size());
		return ISP_ERR_INVALID;
	}
	return osal_remap_pfn_range(
		vm, start, base >> PAGE_SHIFT, len,
		osal_pgprot_noncached(osal_vm_page_prot(vm)));
}

static struct zubi_fops isp_dev_fops = {
	.open = isp_dev_open,
	.release = isp_dev_release,
	.unlocked_ioctl = isp_dev_ioctl,
	.mmap = isp_dev_mmap,
};

/* ---------------- cvx_isp_chn ---------------- */

static int isp_chn_available(u32 chn)
{
	return chn < ISP_CHN_NUM && isp_dev_available(chn / ISP_CHN_PER_DEV);
}

static int isp_chn_open(void *private_data)
{
	(void)private_data;
	return 0;
}

/*
 * The private word holds the selected channel + 1; 0 until a channel is
 * selected, so that closing a file that never chose one disables nothing.
 * Ioctls before a selection act on channel 0, as they always did.
 */
static u32 isp_chn_selected(const u32 *word)
{
	return *word ? *word - 1 : 0;
}

static int isp_chn_release(void *private_data)
{
	u32 *word = private_data;

	if (*word && isp_chn_available(isp_chn_selected(word)))
		isp_chn_disable(isp_chn_selected(word));
	return 0;
}

static long isp_chn_ioctl(unsigned int cmd, unsigned long arg,
			  void *private_data)
{
	u32 *index = private_data;
	void *rec = (void *)arg;
	u32 chn;

	if (cmd == ISP_IOC_SET_CHN) {
		chn = *(u32 *)rec;
		*index = (chn < ISP_CHN_NUM ? chn : ISP_CHN_NUM) + 1;
		return 0;
	}
	chn = isp_chn_selected(index);
	if (!isp_chn_available(chn))
		return ISP_ERR_INVALID;

	switch (cmd) {
	case ISP_IOC_CHN_ATTR:
		return isp_chn_set_attr(chn, rec);
	case ISP_IOC_CHN_ENABLE:
		return isp_chn_enable(chn);
	case ISP_IOC_CHN_DISABLE:
		return isp_chn_disable(chn);
	case ISP_IOC_CHN_CROP:
		return isp_chn_set_crop(chn, rec);
	case ISP_IOC_GET_FRAME:
		return isp_chn_get_frame(chn, rec);
	case ISP_IOC_PUT_FRAME:
		return isp_chn_put_frame(chn, rec, KMX_VB_HOLDER_USER);
	case ISP_IOC_SET_ROT:
		return isp_chn_set_rot(chn, *(u32 *)rec);
	case ISP_IOC_GET_ROT:
		return isp_chn_get_rot(chn, rec);
	case ISP_IOC_SET_FPS:
		return isp_chn_set_fps(chn, rec);
	case ISP_IOC_GET_FPS:
		return isp_chn_get_fps(chn, rec);
	case ISP_IOC_SET_LOWMEM:
		return isp_chn_set_lowmem(chn, *(u32 *)rec);
	case ISP_IOC_GET_LOWMEM:
		return isp_chn_get_lowmem(chn, rec);
	default:
		return ISP_ERR_INVALID;
	}
}

static struct zubi_fops isp_chn_fops = {
	.open = isp_chn_open,
	.release = isp_chn_release,
	.unlocked_ioctl = isp_chn_ioctl,
};

/* ---------------- creation ---------------- */

static struct zubi_device *isp_node_create(const char *name,
					   struct zubi_fops *fops,
					   const char *create_msg,
					   const char *register_msg)
{
	struct zubi_device *node = zubi_device_create(name);

	if (!node) {
		isp_err("%s", create_msg);
		return NULL;
	}
	node->minor = 0;
	node->fops = fops;
	if (zubi_device_register(node) < 0) {
		zubi_device_destroy(node);
		isp_err("%s", register_msg);
		return NULL;
	}
	return node;
}

static void isp_node_remove(struct zubi_device **node)
{
	if (!*node)
		return;
	zubi_device_unregister(*node);
	zubi_device_destroy(*node);
	*node = NULL;
}

int isp_dev_init(void)
{
	struct zubi_proc_entry *proc;

	isp_dev_node = isp_node_create("cvx_isp_dev", &isp_dev_fops,
				       "isp dev creat failed!\n",
				       "isp register device failed!\n");
	if (!isp_dev_node)
		return -1;
	proc = zubi_create_proc_entry("isp");
	if (!proc) {
		isp_node_remove(&isp_dev_node);
		return -1;
	}
	proc->read = isp_proc_show;
	return 0;
}

void isp_dev_exit(void)
{
	if (isp_dev_node)
		zubi_remove_proc_entry("isp");
	isp_node_remove(&isp_dev_node);
}

int isp_chn_init(void)
{
	isp_chn_node = isp_node_create("cvx_isp_chn", &isp_chn_fops,
				       "isp chn creat failed!\n",
				       "isp register chn failed!\n");
	return isp_chn_node ? 0 : -1;
}

void isp_chn_exit(void)
{
	isp_node_remove(&isp_chn_node);
}
