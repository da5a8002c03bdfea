// SPDX-License-Identifier: GPL-2.0
/*
 * ISP device core: one record per ISP context, brought up at module load
 * with its register window, clocks, locks and register memory. The context's
 * run (attributes, reset, start, stop, frame end, notifications, maintain
 * hand-over) is entered here by the ioctls and the exported table.
 */
#include "isp_drv.h"
#include "isp_hw.h"
#include "kmx_media.h"

// Carries each context from module load to unload. Init maps the registers and makes clocks, locks
// and register memory; the attributes choose plain, slice or multiplexed mode and allocate the
// noise-reduction memories; reset, start and stop follow, with frame ends in between. Register
// writes collect in list A, counted by wreg_cnt under wreg_lock, until isp_drv_start_apb_dma sends
// them. The status lock covers the frame count and frame status, and the mutex covers the
// noise-reduction memories and the post thread. All contexts share isp_users, so only the first
// user resets the hardware.
static struct isp_dev isp_devs[ISP_DEV_NUM];
static osal_atomic_t isp_users;

// Both counters span all contexts and are updated by isp_irq_handler alone; multiplexed frames and
// the hand-over frame do not enter them.
u64 isp_irq_count;
u32 isp_irq_max_time;

/*
 * The platform services, looked up at load: the registry may sleep, and
 * frame ends run in the capture module's interrupt context.
 */
static struct kmx_sys_export_funcs *isp_sys_funcs;
static struct kmx_mem_export_funcs *isp_mem_funcs;
static struct kmx_mtn_export_funcs *isp_mtn_funcs;
static struct kmx_vb_export_funcs *isp_vb_funcs;

// Hands out the pointer cached at load, so interrupt code needs no registry lookup. It is NULL
// until the first isp_drv_init has run.
struct kmx_sys_export_funcs *isp_drv_sys_funcs(void)
{
	return isp_sys_funcs;
}

struct kmx_vb_export_funcs *isp_drv_vb_funcs(void)
{
	return isp_vb_funcs;
}

struct kmx_mtn_export_funcs *isp_drv_mtn_funcs(void)
{
	return isp_mtn_funcs;
}

struct kmx_mem_export_funcs *isp_drv_mem_funcs(void)
{
	return isp_mem_funcs;
}

// Runs in every isp_drv_init, before the register memory is allocated, because that allocation
// already needs the memory service.
static void isp_drv_get_services(void)
{
	isp_sys_funcs = zubi_module_get_func_byid(KMX_ID_SYS);
	isp_mem_funcs = zubi_module_get_func_byid(KMX_ID_MEM);
	isp_mtn_funcs = zubi_module_get_func_byid(KMX_ID_MTN);
	isp_vb_funcs = zubi_module_get_func_byid(KMX_ID_VB);
}

// An index out of range gives NULL. Functions such as isp_dev_start use the result untested, so
// their callers must pass an index below ISP_DEV_NUM.
struct isp_dev *isp_get_dev(u32 isp)
{
	return isp < ISP_DEV_NUM ? &isp_devs[isp] : NULL;
}

// Must succeed before the first isp_dev_reset, which counts users through the pointer that
// isp_drv_init stores in each context.
int isp_drv_users_init(void)
{
	if (osal_atomic_init(&isp_users) < 0)
		return -1;
	osal_atomic_set(&isp_users, 0);
	return 0;
}

void isp_drv_users_exit(void)
{
	osal_atomic_destroy(&isp_users);
}

/* ---------------- register memory ---------------- */

static void isp_drv_reg_buf_free(struct isp_dev *ctx)
{
	struct kmx_mem_export_funcs *mem = isp_mem_funcs;
	struct isp_buf_desc *img = &ctx->bufs[ISP_BUF_WREG_A];

	// Lists A and B and the register image are one allocation that begins at list A, so freeing
	// through list A's addresses releases all three.
	if (img->vaddr[0] && mem)
		mem->free((u32)img->paddr[0], img->vaddr[0]);
	// The image and the two lists hold the first three buffer indexes, so one clear of three
	// descriptors from ISP_BUF_RREG covers them.
	osal_memset(&ctx->bufs[ISP_BUF_RREG], 0, sizeof(ctx->bufs[0]) * 3);
}

static void isp_drv_reg_desc(struct isp_buf_desc *desc, u8 *virt, u32 phys,
			     u32 ofs, u32 size)
{
	desc->planes = 1;
	desc->size = size;
	desc->vaddr[0] = virt + ofs;
	desc->paddr[0] = (u64)phys + ofs;
}

static int isp_drv_reg_buf_alloc(struct isp_dev *ctx)
{
	struct kmx_mem_export_funcs *mem;
	char name[16];
	void *virt = NULL;
	u32 phys = 0;

	// Releasing first lets the function be called again without losing an earlier region; on
	// failure the descriptors then stay zero, which the flush reads as no list.
	isp_drv_reg_buf_free(ctx);
	mem = isp_mem_funcs;
	osal_snprintf(name, sizeof(name), "isp%u-reg", ctx->index);
	// The memory is cached, so isp_drv_start_apb_dma has to flush it before the DMA reads a list.
	if (!mem ||
	    mem->alloc_cached(0, name, &phys, &virt, ISP_REG_MEM_SIZE) < 0 ||
	    !virt) {
		isp_err("Failed to alloc wreg buff\n");
		return ISP_ERR_NOMEM;
	}
	/*
	 * The whole list, entries not yet written included, reads 0xFFFFFFFF.
	 */
	osal_memset(virt, 0xFF, ISP_REG_MEM_SIZE);
	/*
	 * The region starts at list A; the image descriptor points at its
	 * offset.
	 */
	isp_drv_reg_desc(&ctx->bufs[ISP_BUF_WREG_A], virt, phys, ISP_WREG_A_OFS,
			 ISP_WREG_LIST_SIZE);
	// List B starts 0x40000 bytes in and the image at 0x80000. An entry takes 8 bytes, so each
	// list holds 0x40000 / 8 = 32768 entries.
	isp_drv_reg_desc(&ctx->bufs[ISP_BUF_WREG_B], virt, phys, ISP_WREG_B_OFS,
			 ISP_WREG_LIST_SIZE);
	isp_drv_reg_desc(&ctx->bufs[ISP_BUF_RREG], virt, phys, ISP_RREG_OFS,
			 ISP_RREG_SIZE);
	isp_info("ISP%u: reg alloc\n", ctx->index);
	return 0;
}

static void isp_drv_release_run(struct isp_dev *ctx);

/* ---------------- bring-up and release ---------------- */

#define ISP_CLK_APB 1u
#define ISP_CLK_ISP 2u

/* Releases what init set up, also after a partial init: only clocks it
 * enabled are disabled, and the osal destroys take never-made handles. */
static void isp_drv_release(struct isp_dev *ctx, u32 chns)
{
	u32 i;

	if (ctx->clk_on & ISP_CLK_APB)
		osal_clk_disable_unprepare(ctx->apb_clk);
	if (ctx->clk_on & ISP_CLK_ISP)
		osal_clk_disable_unprepare(ctx->isp_clk);
	ctx->clk_on = 0;
	if (ctx->regs)
		osal_iounmap(ctx->regs);
	ctx->regs = NULL;
	isp_queue_exit(&ctx->stat_queue);
	isp_queue_exit(&ctx->param_queue);
	osal_spin_lock_destroy(&ctx->status_lock);
	osal_wait_destroy(&ctx->wait);
	osal_mutex_destroy(&ctx->mutex);
	if (ctx->apb_clk)
		osal_devm_clk_put(ctx->dev, ctx->apb_clk);
	if (ctx->isp_clk)
		osal_devm_clk_put(ctx->dev, ctx->isp_clk);
	ctx->apb_clk = NULL;
	ctx->isp_clk = NULL;
	// The caller passes how many channels came up, so after a partial init only those are taken
	// down. Channel numbers run across contexts, hence the multiplication.
	for (i = 0; i < chns; i++)
		isp_chn_drv_exit(ctx->index * ISP_CHN_PER_DEV + i);
	isp_drv_reg_buf_free(ctx);
	osal_spin_lock_destroy(&ctx->wreg_lock);
}

int isp_drv_init(u32 isp, struct platform_device *pdev, struct device *dev,
		 u32 cam_num)
{
	struct isp_dev *ctx = isp_get_dev(isp);
	u32 i;

	if (!ctx)
		return ISP_ERR_INVALID;
	isp_drv_get_services();
	// Zeroing first is what lets isp_drv_release run after a failure at any later step: clocks,
	// addresses and handles not yet made read as zero.
	osal_memset(ctx, 0, sizeof(*ctx));
	ctx->regs = osal_ioremap(ISP_REG_PHYS, ISP_REG_WINDOW);
	// Nothing else has been acquired yet, so this failure returns without isp_drv_release.
	if (!ctx->regs) {
		isp_err("ISP%u: Failed to map registers\n", isp);
		return ISP_ERR_NOMEM;
	}
	ctx->index = isp;
	ctx->reg_base = ISP_REG_PHYS;
	ctx->access_mode = ISP_ACCESS_BUFFERED;
	ctx->mcnr_en = 1;
	ctx->ptnr_en = 1;
	ctx->tnr_bits = 8;
	ctx->cam_num = cam_num;
	ctx->dev = dev;
	ctx->pdev = pdev;
	ctx->ops = &isp_hw_ops;
	ctx->users = &isp_users;
	// All bytes 0xFF make every signed field of a sign -1, so no sign looks like it belongs to
	// table 0.
	for (i = 0; i < ISP_LUT_SIGN_NUM; i++)
		osal_memset(&ctx->lut_sign[i], 0xFF, sizeof(ctx->lut_sign[i]));

	// A clock that is missing or fails to start is only logged, and bring-up goes on. The bit in
	// clk_on records success, so release never disables a clock that was not enabled.
	ctx->apb_clk = osal_devm_clk_get(dev, "vapb_clk");
	ctx->isp_clk = osal_devm_clk_get(dev, "mipi_isp_clk");
	if (ctx->apb_clk && !osal_clk_prepare_enable(ctx->apb_clk))
		ctx->clk_on |= ISP_CLK_APB;
	else
		isp_err("Error to enable vapb clk\n");
	// The rate of 400 MHz is set before the clock is enabled; if setting it fails, the clock stays
	// off.
	if (ctx->isp_clk && !osal_clk_set_rate(ctx->isp_clk, 400000000) &&
	    !osal_clk_prepare_enable(ctx->isp_clk))
		ctx->clk_on |= ISP_CLK_ISP;
	else
		isp_err("Error to enable isp clk\n");

	for (i = 0; i < ISP_CHN_PER_DEV; i++) {
		if (isp_chn_drv_init(isp, isp * ISP_CHN_PER_DEV + i)) {
			isp_err("ISP%u: Failed to init locks\n", isp);
			// Channel i itself failed, so i is also the number of channels before it that need
			// their exit call.
			isp_drv_release(ctx, i);
			return ISP_ERR_NOMEM;
		}
	}

	// The chain stops at the first failure; the handles after it are still zero from the clear
	// above, and release destroys the whole set.
	if (osal_spin_lock_init(&ctx->wreg_lock) < 0 ||
	    isp_queue_init(&ctx->stat_queue) < 0 ||
	    isp_queue_init(&ctx->param_queue) < 0 ||
	    osal_spin_lock_init(&ctx->status_lock) < 0 ||
	    osal_wait_init(&ctx->wait) < 0 ||
	    osal_mutex_init(&ctx->mutex) < 0) {
		isp_err("ISP%u: Failed to init locks\n", isp);
		isp_drv_release(ctx, ISP_CHN_PER_DEV);
		return ISP_ERR_NOMEM;
	}

	/*
	 * Initialisation goes on without register memory: writes are dropped.
	 */
	isp_drv_reg_buf_alloc(ctx);

	// Only context 0 can take over a running pipeline. While maintain is set, reset, start and the
	// plain-mode attributes leave out the steps that would reprogram the hardware.
	ctx->maintain = (isp == 0 && ctx->ops->hw_path_status(ctx)) ? 1 : 0;
	isp_info("ISP%d maintain %u\n", isp, ctx->maintain);
	// Set last, since isp_drv_exit and the other context's reset take this flag as proof that the
	// record is complete.
	ctx->initialised = 1;
	return 0;
}

void isp_drv_exit(u32 isp)
{
	struct isp_dev *ctx = isp_get_dev(isp);

	if (!ctx || !ctx->initialised)
		return;
	/*
	 * Unloaded while started: the hardware stops before its memories go,
	 * and no thread or memory outlives the module.
	 */
	if (ctx->started)
		isp_dev_stop(isp);
	// Attributes may have allocated memories without a start, so the run is released here as well.
	// After isp_dev_stop this finds nothing left and does no harm. The mutex is required by
	// isp_drv_post_end.
	osal_mutex_lock(&ctx->mutex);
	isp_drv_release_run(ctx);
	osal_mutex_unlock(&ctx->mutex);
	// The queues are emptied before isp_drv_release tears them down.
	isp_queue_free_all(isp);
	isp_drv_release(ctx, ISP_CHN_PER_DEV);
	ctx->initialised = 0;
	isp_info("ISP%u: reg free\n", isp);
}

/* ---------------- input format ---------------- */

/* Input pattern code -> media-bus code and bits per sample. */
static const struct {
	// Indexed directly by the pattern number, so the order is part of the interface. Pattern 4
	// gives 0x3012 at 12 bits; pattern 18, the last one, gives the same pair.
	u32 code;
	u32 bpp;
} isp_patterns[] = {
	{ 0x300F, 10 }, { 0x300A, 10 }, { 0x300E, 10 }, { 0x3007, 10 },
	{ 0x3012, 12 }, { 0x3011, 12 }, { 0x3010, 12 }, { 0x3008, 12 },
	{ 0x301C, 14 }, { 0x301B, 14 }, { 0x301A, 14 }, { 0x3019, 14 },
	{ 0x301D, 16 }, { 0x301E, 16 }, { 0x3020, 16 }, { 0x3021, 16 },
	{ 0x3022, 10 }, { 0x3023, 12 }, { 0x3012, 12 },
};

int isp_drv_convert_format(struct isp_fmt *fmt, const struct isp_pub_attr *attr)
{
	// The pattern comes from the caller and indexes the table, so it is checked before anything is
	// written to fmt.
	if (attr->pattern >= ARRAY_SIZE(isp_patterns)) {
		isp_err("Error input bayer pattern\n");
		return ISP_ERR_INVALID;
	}
	osal_memset(fmt, 0, sizeof(*fmt));
	fmt->x = attr->wnd_origin;
	fmt->y = attr->wnd_origin;
	fmt->width = attr->sns_width;
	fmt->height = attr->sns_height;
	fmt->code = isp_patterns[attr->pattern].code;
	fmt->one = 1;
	fmt->bpp = isp_patterns[attr->pattern].bpp;
	return 0;
}

/* ---------------- noise-reduction memories ---------------- */

#define ISP_ROUND_PAGE(x) (((x) + 4095ull) & ~4095ull)
// Rounds the quotient up: 19280 bits in words of 128 give (19280 + 127) / 128 = 151, where plain
// division would give 150.
#define ISP_DIV_UP(x, d) (((x) + (d)-1) / (d))

static struct kmx_mem_export_funcs *isp_drv_mem(void)
{
	return isp_mem_funcs;
}

/* Frees the region that descriptor first starts and clears both halves. */
static void isp_drv_region_free(struct isp_buf_desc *first)
{
	// Expects the first descriptor of a pair. The second half lies in the same region and is never
	// freed by itself, only cleared.
	struct kmx_mem_export_funcs *mem = isp_drv_mem();

	if (first->vaddr[0] && mem)
		mem->free((u32)first->paddr[0], first->vaddr[0]);
	osal_memset(first, 0, sizeof(*first) * 2);
}

static int isp_drv_region_alloc(struct isp_dev *ctx, const char *fmt, u64 size,
				u8 **virt, u32 *phys)
{
	struct kmx_mem_export_funcs *mem = isp_drv_mem();
	void *v = NULL;
	char name[16];

	*virt = NULL;
	*phys = 0;
	/* Sizes come from the user's window: a huge one is not wrapped. */
	if (size == 0 || size > 0xFFFFFFFFull)
		return -1;
	// fmt must hold exactly one %u, which takes the context index, as in isp0-ptnr.
	osal_snprintf(name, sizeof(name), fmt, ctx->index);
	if (!mem || mem->alloc(0, name, phys, &v, (u32)size) < 0 || !v)
		return -1;
	*virt = v;
	return 0;
}

static void isp_drv_nr_desc(struct isp_buf_desc *desc, u8 *virt, u32 phys,
			    u32 size, u32 planes, u32 plane1)
{
	desc->size = size;
	desc->planes = planes;
	desc->vaddr[0] = virt;
	desc->paddr[0] = phys;
	// A single-plane descriptor leaves plane 1 alone; it is zero already because the allocators
	// clear the pair through isp_drv_region_free first.
	if (planes == 2) {
		desc->vaddr[1] = virt + plane1;
		desc->paddr[1] = (u64)phys + plane1;
	}
}

int isp_drv_ptnr_buf_alloc(u32 isp, const struct isp_fmt *fmt)
{
	struct isp_dev *ctx = isp_get_dev(isp);
	u64 size;
	u32 phys;
	u8 *virt;

	// The old region goes even when the block is now disabled. Returning 0 with a cleared
	// descriptor then means that no memory is needed.
	isp_drv_region_free(&ctx->bufs[ISP_BUF_PTNR0]);
	if (!ctx->mcnr_en || !ctx->ptnr_en)
		return 0;
	// Each row takes 10 bits per pixel, rounded up to 16-byte words. For 1920x1080 that is 150
	// words, so 1080 * 150 * 16 = 2592000 bytes, or 2592768 after page rounding. The 64-bit casts
	// keep a large window from overflowing.
	size = ISP_ROUND_PAGE((u64)fmt->height *
			      ISP_DIV_UP((u64)fmt->width * 10, 128) * 16);
	// Doubling after the rounding keeps each half a whole number of pages, so size / 2 below is
	// exact.
	if (ctx->slice_mode)
		size *= 2;
	if (isp_drv_region_alloc(ctx, "isp%u-ptnr", size, &virt, &phys)) {
		isp_err("Failed to alloc ptnr buff\n");
		return ISP_ERR_NOMEM;
	}
	if (ctx->slice_mode) {
		isp_drv_nr_desc(&ctx->bufs[ISP_BUF_PTNR0], virt, phys,
				(u32)size / 2, 1, 0);
		isp_drv_nr_desc(&ctx->bufs[ISP_BUF_PTNR1], virt + size / 2,
				phys + (u32)size / 2, (u32)size / 2, 1, 0);
	} else {
		isp_drv_nr_desc(&ctx->bufs[ISP_BUF_PTNR0], virt, phys,
				(u32)size, 1, 0);
	}
	isp_info("ptnr alloc\n");
	return 0;
}

/* Size of the MCNR memory of one frame, and the offset P of its plane 1. */
static u64 isp_drv_mcnr_size(u64 w, u64 h, u64 b, u64 *plane1)
{
	// For 1920x1080 at 8 bits, a = 2101248, c = 397312, d = 262144 and e = 86016, so plane 1
	// starts at 348160. With a and c counted twice, a page for each of their 1/1024 parts and the
	// final 65536, the size is 5427200 bytes.
	u64 a, c, d, e;

	a = ISP_ROUND_PAGE(h * (b * w + w / 10) / 8);
	c = ISP_ROUND_PAGE(h * (w / 10 + (12 * b * w) / 16) / 32);
	d = ISP_ROUND_PAGE(16 * h * ISP_DIV_UP((w / 2) * 4, 128) / 2);
	e = ISP_ROUND_PAGE(16 * h * ISP_DIV_UP((w / 8) * 20, 128) / 8);
	*plane1 = d + e;
	return ISP_ROUND_PAGE(*plane1 +
			      2 * (a + c + ISP_ROUND_PAGE(a / 1024) +
				   ISP_ROUND_PAGE(c / 1024)) +
			      65536);
}

int isp_drv_mcnr_buf_alloc(u32 isp, const struct isp_fmt *fmt)
{
	struct isp_dev *ctx = isp_get_dev(isp);
	u64 size, plane1;
	u32 phys, half;
	u8 *virt;

	isp_drv_region_free(&ctx->bufs[ISP_BUF_MCNR0]);
	if (!ctx->mcnr_en)
		return 0;
	size = isp_drv_mcnr_size(fmt->width, fmt->height, ctx->tnr_bits,
				 &plane1);
	if (ctx->slice_mode)
		size *= 2;
	if (isp_drv_region_alloc(ctx, "isp%u-mcnr", size, &virt, &phys)) {
		isp_err("Failed to alloc mcnr buff\n");
		return ISP_ERR_NOMEM;
	}
	// In slice mode each half is a full frame memory of its own. The plane 1 offset counts from
	// the start of a half, so both descriptors use the same value.
	half = ctx->slice_mode ? (u32)size / 2 : (u32)size;
	isp_drv_nr_desc(&ctx->bufs[ISP_BUF_MCNR0], virt, phys, half, 2,
			(u32)plane1);
	if (ctx->slice_mode)
		isp_drv_nr_desc(&ctx->bufs[ISP_BUF_MCNR1], virt + half,
				phys + half, half, 2, (u32)plane1);
	isp_err("mcnr alloc: %d\n", (int)size);
	return 0;
}

/*
 * Any region is freed, also one left after the parameters turned MCNR off:
 * the enable only decides whether a new one is made.
 */
void isp_drv_mcnr_buf_free(u32 isp)
{
	struct isp_dev *ctx = isp_get_dev(isp);

	if (!ctx->bufs[ISP_BUF_MCNR0].vaddr[0])
		return;
	isp_drv_region_free(&ctx->bufs[ISP_BUF_MCNR0]);
	isp_info("mcnr free\n");
}

static void isp_drv_ptnr_buf_free(struct isp_dev *ctx)
{
	if (!ctx->bufs[ISP_BUF_PTNR0].vaddr[0])
		return;
	isp_drv_region_free(&ctx->bufs[ISP_BUF_PTNR0]);
	isp_info("ptnr free\n");
}

int isp_drv_cfg_mcnr_mif_buf(u32 isp, u32 half)
{
	struct isp_dev *ctx = isp_get_dev(isp);
	const struct isp_buf_desc *desc;

	if (!ctx->mcnr_en)
		return 0;
	// The descriptors of the two halves are neighbours in the buffer index, so half is added to
	// the first one and must be 0 or 1.
	if (half > 1)
		return ISP_ERR_INVALID;
	desc = &ctx->bufs[ISP_BUF_MCNR0 + half];
	// Half 1 has an address only in slice mode, so asking for it in another mode ends here instead
	// of giving the hardware address 0.
	if (!desc->paddr[0])
		return ISP_ERR_NOBUF;
	ctx->ops->hw_cfg_mcnr_mif_buf(ctx, &ctx->fmt, desc);
	return 0;
}

int isp_drv_cfg_ptnr_mif_buf(u32 isp, u32 half)
{
	struct isp_dev *ctx = isp_get_dev(isp);
	const struct isp_buf_desc *desc;

	// PTNR depends on MCNR as well as its own enable, the same pair of tests that decides whether
	// its memory is allocated. A disabled block counts as success.
	if (!ctx->mcnr_en || !ctx->ptnr_en)
		return 0;
	if (half > 1)
		return ISP_ERR_INVALID;
	desc = &ctx->bufs[ISP_BUF_PTNR0 + half];
	if (!desc->paddr[0])
		return ISP_ERR_NOBUF;
	ctx->ops->hw_cfg_ptnr_mif_buf(ctx, desc);
	return 0;
}

// Drops both return codes: a half without memory leaves that block's addresses as they were, and
// the caller carries on.
static void isp_drv_cfg_mif_bufs(struct isp_dev *ctx, u32 half)
{
	isp_drv_cfg_mcnr_mif_buf(ctx->index, half);
	isp_drv_cfg_ptnr_mif_buf(ctx->index, half);
}

/* ---------------- attributes ---------------- */

int isp_dev_pub_attr(u32 isp, const struct isp_pub_attr *attr)
{
	// Every check comes before the first change to the context, so a rejected call leaves the
	// earlier format, mode and memories in force.
	struct isp_dev *ctx = isp_get_dev(isp);
	struct isp_fmt fmt;
	int ret;

	ret = isp_drv_convert_format(&fmt, attr);
	if (ret) {
		isp_err("Error to convert isp fmt\n");
		return ret;
	}
	/* The blocks divide by the width and by half the width and height. */
	if (fmt.width < 2 || fmt.height < 2) {
		isp_err("Error input size %ux%u\n", fmt.width, fmt.height);
		return ISP_ERR_INVALID;
	}
	/* The hardware writes the noise-reduction memories while it runs. */
	if (ctx->started) {
		isp_err("Error isp status is start\n");
		return ISP_ERR_BUSY;
	}

	ctx->sign_mode = 0;
	if (attr->mode == ISP_MODE_MPX) {
		ctx->slice_mode = 0;
		ctx->mpx_mode = 1;
		ctx->ops->hw_set_input_fmt(ctx, &fmt);
	} else if (attr->mode == ISP_MODE_SLICE) {
		ctx->mpx_mode = 0;
		ctx->slice_mode = 1;
		ctx->ops->hw_set_slice_fmt(ctx, &fmt);
	} else {
		ctx->slice_mode = 0;
		ctx->mpx_mode = 0;
		// During a hand-over the pipeline is already running with its own format, so plain mode
		// does not program it again.
		if (!ctx->maintain)
			ctx->ops->hw_set_input_fmt(ctx, &fmt);
	}
	ctx->fmt = fmt;

	// The mutex keeps the slice and multiplexed notifications from reading descriptors while their
	// memories are replaced.
	osal_mutex_lock(&ctx->mutex);
	ret = isp_drv_mcnr_buf_alloc(isp, &fmt);
	if (!ret) {
		ret = isp_drv_ptnr_buf_alloc(isp, &fmt);
		// Both memories exist or neither does: a PTNR failure gives the MCNR memory back.
		if (ret)
			isp_drv_mcnr_buf_free(isp);
	}
	osal_mutex_unlock(&ctx->mutex);
	if (ret)
		return ret;

	// The other modes get their addresses later: slice and multiplexed mode from their notify
	// functions, and a hand-over from isp_drv_mtn_config at its first frame end.
	if (!ctx->slice_mode && !ctx->mpx_mode && !ctx->maintain)
		isp_drv_cfg_mif_bufs(ctx, 0);
	ctx->ops->hw_set_wdr_mode(ctx,
				  attr->wdr_mode == 3 || attr->wdr_mode == 4);
	return 0;
}

/* ---------------- reset, start and stop ---------------- */

static void isp_drv_set_frame_cnt(struct isp_dev *ctx, u32 cnt)
{
	unsigned long flags;

	osal_spin_lock_irqsave(&ctx->status_lock, &flags);
	ctx->frame_cnt = cnt;
	osal_spin_unlock_irqrestore(&ctx->status_lock, &flags);
}

static void isp_drv_set_wreg_cnt(struct isp_dev *ctx, u32 cnt)
{
	unsigned long flags;

	osal_spin_lock_irqsave(&ctx->wreg_lock, &flags);
	ctx->wreg_cnt = cnt;
	osal_spin_unlock_irqrestore(&ctx->wreg_lock, &flags);
}

// The two contexts are paired by isp ^ 1, which turns 0 into 1 and 1 into 0. Clearing the write
// count drops entries that were never flushed.
int isp_dev_reset(u32 isp)
{
	struct isp_dev *ctx = isp_get_dev(isp);
	struct isp_dev *other = isp_get_dev(isp ^ 1);

	isp_drv_set_frame_cnt(ctx, 0);
	isp_drv_set_wreg_cnt(ctx, 0);
	ctx->user_refs++;
	// Only the first user resets the shared hardware, since a reset by the second would disturb a
	// context that is already running. The register images are filled here too, including the
	// other context's when there are two cameras.
	if (osal_atomic_inc_return(ctx->users) == 1) {
		if (!ctx->maintain)
			ctx->ops->hw_reset(ctx);
		ctx->ops->hw_fill_rreg_buff(ctx);
		if (ctx->cam_num == 2 && other->initialised)
			ctx->ops->hw_fill_rreg_buff(other);
		ctx->ops->hw_init_apb_dma(ctx);
	}
	if (!ctx->maintain)
		ctx->ops->hw_init(ctx);
	return 0;
}

static int isp_drv_post_start(struct isp_dev *ctx)
{
	char name[16];

	// A thread left from an earlier start is kept and reported as success, so starting twice never
	// makes two.
	if (ctx->post_thread) {
		isp_err("NOTICE: post thread exist!\n");
		return 0;
	}
	if (osal_init_completion(&ctx->post_done) < 0) {
		isp_err("Error to create vi global thread\n");
		return -1;
	}
	// Set before the thread exists, so that it cannot find the flag clear on its first look; a
	// failed create takes it back.
	ctx->post_run = 1;
	osal_snprintf(name, sizeof(name), "isp-post%u", ctx->index);
	ctx->post_thread = osal_kthread_create(isp_drv_post_thread, ctx, name);
	if (!ctx->post_thread) {
		ctx->post_run = 0;
		osal_completion_destroy(&ctx->post_done);
		isp_err("Error to create vi global thread\n");
		return -1;
	}
	isp_info("Create post thread\n");
	return 0;
}

/* Ends the post thread; the caller holds the context mutex. */
static void isp_drv_post_end(struct isp_dev *ctx)
{
	unsigned long flags;

	osal_spin_lock_irqsave(&ctx->status_lock, &flags);
	ctx->post_run = 0;
	osal_spin_unlock_irqrestore(&ctx->status_lock, &flags);
	if (!ctx->post_thread)
		return;
	// The thread may be asleep on the context's wait queue, so it is woken to see post_run
	// cleared. The wait is bounded, and the completion is destroyed only after the thread.
	osal_wakeup(&ctx->wait);
	osal_wait_for_completion_timeout(&ctx->post_done, 200);
	osal_kthread_destroy(ctx->post_thread, 1);
	osal_completion_destroy(&ctx->post_done);
	ctx->post_thread = NULL;
	isp_info("Destroy post thread\n");
}

/* Multiplexed mode replays the whole configuration (list B) each frame. */
static void isp_drv_mpx_prepare(struct isp_dev *ctx)
{
	u8 *list_a = ctx->bufs[ISP_BUF_WREG_A].vaddr[0];
	u8 *list_b = ctx->bufs[ISP_BUF_WREG_B].vaddr[0];
	unsigned long flags;

	// The lock stops a register write from landing in list A between the copy and the clear, where
	// it would be lost.
	osal_spin_lock_irqsave(&ctx->wreg_lock, &flags);
	if (list_a && list_b) {
		osal_memcpy(list_b, list_a, ISP_WREG_LIST_SIZE);
		ctx->wreg_cnt_bk = ctx->wreg_cnt;
		osal_memset(list_a, 0xFF, ISP_WREG_LIST_SIZE);
	}
	// List A starts empty again and from now on holds only changes made after the start; the signs
	// are reset along with the entries they described.
	ctx->wreg_cnt = 0;
	osal_memset(ctx->lut_sign, 0xFF, sizeof(ctx->lut_sign));
	ctx->sign_mode = 1;
	osal_spin_unlock_irqrestore(&ctx->wreg_lock, &flags);
}

int isp_dev_start(u32 isp)
{
	struct isp_dev *ctx = isp_get_dev(isp);

	// Frame counting starts over because isp_drv_mtn_config recognises the hand-over frame by a
	// count of exactly 1.
	isp_drv_set_frame_cnt(ctx, 0);
	if (!ctx->maintain && !ISP_CODE_IS_YUV(ctx->fmt.code)) {
		ctx->ops->hw_enable_ptnr_mif(ctx, ctx->ptnr_en && ctx->mcnr_en);
		ctx->ops->hw_enable_mcnr_mif(ctx, ctx->mcnr_en ? 1 : 0);
	}
	ctx->ops->hw_start(ctx);
	// Must precede the slice notification, which returns at once unless the context is started.
	// The value 2 selects neither half, so no memory addresses are set.
	ctx->started = 1;
	isp_drv_slice_notify(isp, 2);

	// Multiplexed mode has no post thread and no flush here: isp_drv_mpx_notify sends the saved
	// list for each frame.
	if (ctx->mpx_mode) {
		isp_drv_mpx_prepare(ctx);
		return 0;
	}
	isp_drv_post_start(ctx);
	if (!ctx->maintain) {
		// Sends the configuration gathered since reset. A hand-over skips this and instead
		// restarts the maintain path with its interrupt enabled.
		isp_drv_start_apb_dma(isp, 0);
	} else {
		ctx->ops->hw_mtn_stop(ctx);
		ctx->ops->hw_mtn_irq_enable(ctx);
		ctx->ops->hw_mtn_start(ctx);
	}
	return 0;
}

/* Frees what start and the attributes set up; the caller holds the mutex. */
static void isp_drv_release_run(struct isp_dev *ctx)
{
	isp_drv_ptnr_buf_free(ctx);
	isp_drv_mcnr_buf_free(ctx->index);
	isp_drv_post_end(ctx);
}

int isp_dev_stop(u32 isp)
{
	struct isp_dev *ctx = isp_get_dev(isp);

	// The hardware is stopped and its noise-reduction interfaces are disabled before the memories
	// they write are freed below.
	ctx->ops->hw_stop(ctx);
	ctx->slice_mode = 0;
	ctx->started = 0;
	if (ctx->mcnr_en) {
		if (ctx->ptnr_en)
			ctx->ops->hw_enable_ptnr_mif(ctx, 0);
		ctx->ops->hw_enable_mcnr_mif(ctx, 0);
	}

	osal_mutex_lock(&ctx->mutex);
	isp_drv_release_run(ctx);
	osal_mutex_unlock(&ctx->mutex);

	/* Only a context's own resets count: a stray stop takes none back. */
	if (ctx->user_refs) {
		ctx->user_refs--;
		// The last user to leave sends what list A still holds, before the count is cleared
		// further down.
		if (osal_atomic_dec_return(ctx->users) == 0)
			isp_drv_start_apb_dma(isp, 0);
	}

	ctx->sign_mode = 0;
	ctx->mpx_mode = 0;
	isp_drv_set_wreg_cnt(ctx, 0);
	// A hand-over happens once: the next reset and start program the hardware in full.
	ctx->maintain = 0;
	return 0;
}

/* ---------------- write-list flush ---------------- */

/*
 * Entries appended while the DMA ran stay for the next flush: they move to
 * the front instead of being dropped with the count.
 */
static void isp_drv_wreg_consumed(struct isp_dev *ctx, u32 done)
{
	u32 *list = ctx->bufs[ISP_BUF_WREG_A].vaddr[0];
	unsigned long flags;
	u32 left, i;

	osal_spin_lock_irqsave(&ctx->wreg_lock, &flags);
	// With 10 entries and 7 sent, 3 are left and words 14 to 19 move to words 0 to 5. Copying
	// upwards is right because the target lies below the source. A count reset in the meantime
	// leaves nothing to move.
	left = ctx->wreg_cnt > done ? ctx->wreg_cnt - done : 0;
	for (i = 0; i < 2 * left; i++)
		list[i] = list[2 * done + i];
	ctx->wreg_cnt = left;
	osal_spin_unlock_irqrestore(&ctx->wreg_lock, &flags);
}

int isp_drv_start_apb_dma(u32 isp, u32 list)
{
	struct isp_dev *ctx = isp_get_dev(isp);
	struct kmx_mem_export_funcs *mem;
	u32 cnt;

	if (list > 1)
		return ISP_ERR_INVALID;
	// The count is taken once, and this value goes to isp_drv_wreg_consumed, so entries appended
	// while the DMA runs are not mistaken for sent ones.
	cnt = list == 0 ? ctx->wreg_cnt : ctx->wreg_cnt_bk;
	isp_dbg("idev %d, flag %u, wreg_cnt %u\n", isp, list, cnt);
	// An empty list, direct register access and absent register memory all mean there is nothing
	// to send, which is not an error.
	if (cnt == 0 || ctx->access_mode == ISP_ACCESS_DIRECT ||
	    !ctx->bufs[ISP_BUF_WREG_A].vaddr[0])
		return 0;
	mem = isp_drv_mem();
	if (mem && mem->flush_cache)
		mem->flush_cache(ctx->bufs[ISP_BUF_WREG_A].vaddr[0],
				 ISP_REG_MEM_SIZE);
	ctx->ops->hw_start_apb_dma(ctx, list);
	ctx->ops->hw_manual_trigger_apb_dma(ctx);
	ctx->ops->hw_check_done_apb_dma(ctx);
	// List B is never consumed, and in multiplexed mode list A keeps its entries too, so both can
	// be sent again for the next frame.
	if (list == 0 && !ctx->mpx_mode)
		isp_drv_wreg_consumed(ctx, cnt);
	return 0;
}

/* ---------------- frame ends and notifications ---------------- */

u32 isp_drv_irq_status(u32 isp)
{
	struct isp_dev *ctx = isp_get_dev(isp);
	unsigned long flags;
	u32 status;

	if (!ctx->started)
		return 0;
	osal_spin_lock_irqsave(&ctx->status_lock, &flags);
	status = ctx->ops->hw_interrupt_status(ctx);
	// Bit 0 marks a frame end. Status and count change under one lock, and this must run before
	// the handlers, which test the count.
	if (status & 1)
		ctx->frame_cnt++;
	osal_spin_unlock_irqrestore(&ctx->status_lock, &flags);
	return status;
}

static u64 isp_drv_time_us(void)
{
	struct kmx_sys_export_funcs *sys = isp_sys_funcs;

	// Without a time service both readings are 0, so the longest time does not change.
	return sys && sys->get_time_us ? sys->get_time_us() : 0;
}

/* The first frame end of a start that took over the RTOS core's ISP. */
int isp_drv_mtn_config(u32 isp)
{
	struct isp_dev *ctx = isp_get_dev(isp);

	// Returns 0 only for the one frame that completes the hand-over; isp_irq_handler then skips
	// its normal work for that frame.
	if (!ctx->maintain || ctx->frame_cnt != 1)
		return -1;
	ctx->ops->hw_mtn_stop(ctx);
	isp_drv_cfg_mif_bufs(ctx, 0);
	isp_chn_mtn_handle_buff(isp);
	isp_chn_mtn_cfg_buff(isp);
	ctx->ops->hw_mtn_start(ctx);
	return 0;
}

int isp_irq_handler(u32 isp, u32 status)
{
	struct isp_dev *ctx = isp_get_dev(isp);
	u64 t0, t1;

	if (!ctx->started || ctx->frame_cnt == 0)
		return 1;
	if (isp_drv_mtn_config(isp) == 0)
		return 1;
	isp_irq_count++;
	t0 = isp_drv_time_us();
	// Channels are handled before the flush, so entries they add to list A go out with it. The
	// statistics buffer is finished before the next one is set, and waiters are woken after both.
	if (status & 1) {
		isp_chn_irq_handler(isp, status);
		isp_drv_start_apb_dma(isp, 0);
		isp_drv_stat_done(isp);
		isp_dev_cfg_stat_buf(isp);
		isp_drv_wakeup_wait_queue(isp, status);
		isp_chn_do_tasklet(isp);
	}
	t1 = isp_drv_time_us();
	if (t1 - t0 > isp_irq_max_time)
		isp_irq_max_time = (u32)(t1 - t0);
	return 1;
}

int isp_mpx_handler(u32 isp, u32 status)
{
	struct isp_dev *ctx = isp_get_dev(isp);

	// Unlike isp_irq_handler, this neither flushes nor sets a statistics buffer, because
	// isp_drv_mpx_notify does both for each frame.
	if (ctx->frame_cnt && (status & 1)) {
		isp_chn_irq_handler(isp, status);
		isp_drv_stat_done(isp);
		isp_drv_wakeup_wait_queue(isp, status);
		isp_chn_do_tasklet(isp);
	}
	return 1;
}

int isp_drv_slice_notify(u32 isp, u32 half)
{
	struct isp_dev *ctx = isp_get_dev(isp);

	if (!ctx->slice_mode || !ctx->started)
		return 0;
	// Takes a sleeping lock, so this must not be called from interrupt context. Half 1 also sets
	// its statistics buffer; half 0 sets only the noise-reduction memories.
	osal_mutex_lock(&ctx->mutex);
	if (half == 1) {
		isp_drv_cfg_slice_stat_buf(isp);
		isp_drv_cfg_mif_bufs(ctx, 1);
	} else if (half == 0) {
		isp_drv_cfg_mif_bufs(ctx, 0);
	}
	ctx->ops->hw_cfg_slice(ctx, half);
	osal_mutex_unlock(&ctx->mutex);
	return 0;
}

int isp_drv_mpx_notify(u32 isp)
{
	struct isp_dev *ctx = isp_get_dev(isp);

	if (!ctx->mpx_mode || !ctx->started)
		return 0;
	osal_mutex_lock(&ctx->mutex);
	isp_drv_cfg_mif_bufs(ctx, 0);
	isp_dev_cfg_stat_buf(isp);
	isp_dev_cfg_param_buf(isp);
	// List B restores the whole configuration first and list A then applies the later changes, so
	// the newer value wins where both hold a register.
	isp_drv_start_apb_dma(isp, 1);
	isp_drv_start_apb_dma(isp, 0);
	isp_dev_param_free(isp);
	osal_mutex_unlock(&ctx->mutex);
	return 0;
}

int isp_drv_wakeup_wait_queue(u32 isp, u32 status)
{
	struct isp_dev *ctx = isp_get_dev(isp);
	unsigned long flags;

	osal_spin_lock_irqsave(&ctx->status_lock, &flags);
	// The status is stored twice because two sides wait on the same queue: the reader clears
	// frame_status without taking the event from the post thread. A status nobody read is
	// overwritten.
	ctx->frame_status = status;
	ctx->post_pending = status;
	osal_spin_unlock_irqrestore(&ctx->status_lock, &flags);
	osal_wakeup(&ctx->wait);
	return 0;
}

static int isp_drv_frame_status_set(const void *param)
{
	struct isp_dev *ctx = (struct isp_dev *)param;
	unsigned long flags;
	u32 status;

	osal_spin_lock_irqsave(&ctx->status_lock, &flags);
	status = ctx->frame_status;
	osal_spin_unlock_irqrestore(&ctx->status_lock, &flags);
	return status != 0;
}

int isp_dev_get_frame_status(u32 isp, u32 *out)
{
	struct isp_dev *ctx = isp_get_dev(isp);
	unsigned long flags;
	int ret;

	ret = osal_wait_event_timeout_interruptible(
		&ctx->wait, isp_drv_frame_status_set, ctx, 500);
	// An interrupted wait is reported as a timeout as well, with the output set to 0.
	if (ret <= 0) {
		*out = 0;
		return ISP_ERR_TIMEOUT;
	}
	osal_spin_lock_irqsave(&ctx->status_lock, &flags);
	*out = ctx->frame_status;
	// Clearing it makes the next call wait for a new frame instead of returning the same status
	// again.
	ctx->frame_status = 0;
	osal_spin_unlock_irqrestore(&ctx->status_lock, &flags);
	return 0;
}

u32 isp_drv_get_frame_num(u32 isp)
{
	struct isp_dev *ctx = isp_get_dev(isp);

	// A stopped context reports 0, although frame_cnt keeps its last value until the next reset or
	// start.
	return ctx && ctx->started ? ctx->frame_cnt : 0;
}

u32 isp_drv_dev_status(u32 isp)
{
	struct isp_dev *ctx = isp_get_dev(isp);

	return ctx ? ctx->started : 0;
}

int isp_drv_mtn_status(u32 isp, u32 *out)
{
	struct isp_dev *ctx = isp_get_dev(isp);

	// With a bad index or no output pointer nothing is written and the call still returns 0, so
	// callers should preset the value.
	if (ctx && out)
		*out = ctx->maintain;
	return 0;
}

u32 isp_dev_get_mpx(u32 isp)
{
	struct isp_dev *ctx = isp_get_dev(isp);

	return ctx ? ctx->mpx_mode : 0;
}

int isp_dev_cfg_maintain(u32 isp, u32 *out)
{
	struct isp_dev *ctx = isp_get_dev(isp);

	if (!out) {
		isp_err("Error input maintain ptr\n");
		return ISP_ERR_INVALID;
	}
	*out = ctx ? ctx->maintain : 0;
	return 0;
}

int isp_dev_reg_dump(u32 isp, u64 *out)
{
	struct isp_dev *ctx = isp_get_dev(isp);

	// Gives the physical address of the register image, not its contents; the address is 0 if
	// register memory could not be allocated.
	if (!ctx || !out)
		return ISP_ERR_INVALID;
	*out = (u32)ctx->bufs[ISP_BUF_RREG].paddr[0];
	return 0;
}
