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

static struct isp_dev isp_devs[ISP_DEV_NUM];
static osal_atomic_t isp_users;

u64 isp_irq_count;
u32 isp_irq_max_time;

static void isp_drv_pending(u32 isp, const char *func) {
    isp_dbg("ISP%u: %s not run\n", isp, func);
}

struct isp_dev *isp_get_dev(u32 isp) {
    return isp < ISP_DEV_NUM ? &isp_devs[isp] : NULL;
}

int isp_drv_users_init(void) {
    if (osal_atomic_init(&isp_users) < 0)
        return -1;
    osal_atomic_set(&isp_users, 0);
    return 0;
}

void isp_drv_users_exit(void) {
    osal_atomic_destroy(&isp_users);
}

/* ---------------- register memory ---------------- */

static void isp_drv_reg_buf_free(struct isp_dev *ctx) {
    struct kmx_mem_export_funcs *mem = zubi_module_get_func_byid(KMX_ID_MEM);
    struct isp_buf_desc *img = &ctx->bufs[ISP_BUF_WREG_A];

    if (img->vaddr[0] && mem)
        mem->free((u32)img->paddr[0], img->vaddr[0]);
    osal_memset(&ctx->bufs[ISP_BUF_RREG], 0, sizeof(ctx->bufs[0]) * 3);
}

static void isp_drv_reg_desc(struct isp_buf_desc *desc, u8 *virt, u32 phys, u32 ofs, u32 size) {
    desc->planes = 1;
    desc->size = size;
    desc->vaddr[0] = virt + ofs;
    desc->paddr[0] = (u64)phys + ofs;
}

static int isp_drv_reg_buf_alloc(struct isp_dev *ctx) {
    struct kmx_mem_export_funcs *mem;
    char name[16];
    void *virt = NULL;
    u32 phys = 0;

    isp_drv_reg_buf_free(ctx);
    mem = zubi_module_get_func_byid(KMX_ID_MEM);
    osal_snprintf(name, sizeof(name), "isp%u-reg", ctx->index);
    if (!mem || mem->alloc_cached(0, name, &phys, &virt, ISP_REG_MEM_SIZE) < 0 || !virt) {
        isp_err("Failed to alloc wreg buff\n");
        return ISP_ERR_NOMEM;
    }
    /* The whole list, entries not yet written included, reads 0xFFFFFFFF. */
    osal_memset(virt, 0xFF, ISP_REG_MEM_SIZE);
    /* The region starts at list A; the image descriptor points at its offset. */
    isp_drv_reg_desc(&ctx->bufs[ISP_BUF_WREG_A], virt, phys, ISP_WREG_A_OFS, ISP_WREG_LIST_SIZE);
    isp_drv_reg_desc(&ctx->bufs[ISP_BUF_WREG_B], virt, phys, ISP_WREG_B_OFS, ISP_WREG_LIST_SIZE);
    isp_drv_reg_desc(&ctx->bufs[ISP_BUF_RREG], virt, phys, ISP_RREG_OFS, ISP_RREG_SIZE);
    isp_info("ISP%u: reg alloc\n", ctx->index);
    return 0;
}

/* ---------------- bring-up and release ---------------- */

int isp_drv_init(u32 isp, struct platform_device *pdev, struct device *dev, u32 cam_num) {
    struct isp_dev *ctx = isp_get_dev(isp);
    u32 i;

    if (!ctx)
        return ISP_ERR_INVALID;
    osal_memset(ctx, 0, sizeof(*ctx));
    ctx->regs = osal_ioremap(ISP_REG_PHYS, ISP_REG_WINDOW);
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
    for (i = 0; i < ISP_LUT_SIGN_NUM; i++)
        osal_memset(&ctx->lut_sign[i], 0xFF, sizeof(ctx->lut_sign[i]));

    ctx->apb_clk = osal_devm_clk_get(dev, "vapb_clk");
    ctx->isp_clk = osal_devm_clk_get(dev, "mipi_isp_clk");
    if (!ctx->apb_clk || osal_clk_prepare_enable(ctx->apb_clk))
        isp_err("Error to enable vapb clk\n");
    if (!ctx->isp_clk || osal_clk_set_rate(ctx->isp_clk, 400000000) || osal_clk_prepare_enable(ctx->isp_clk))
        isp_err("Error to enable isp clk\n");

    for (i = 0; i < ISP_CHN_PER_DEV; i++)
        isp_chn_drv_init(isp, isp * ISP_CHN_PER_DEV + i);

    if (osal_spin_lock_init(&ctx->wreg_lock) < 0 || isp_queue_init(&ctx->stat_queue) < 0 ||
        isp_queue_init(&ctx->param_queue) < 0 || osal_spin_lock_init(&ctx->status_lock) < 0 ||
        osal_wait_init(&ctx->wait) < 0 || osal_mutex_init(&ctx->mutex) < 0) {
        isp_err("ISP%u: Failed to init locks\n", isp);
        ctx->initialised = 1;
        isp_drv_exit(isp);
        return -1;
    }

    isp_drv_reg_buf_alloc(ctx);

    ctx->maintain = (isp == 0 && ctx->ops->hw_path_status(ctx)) ? 1 : 0;
    isp_info("ISP%d maintain %u\n", isp, ctx->maintain);
    ctx->initialised = 1;
    return 0;
}

void isp_drv_exit(u32 isp) {
    struct isp_dev *ctx = isp_get_dev(isp);
    u32 i;

    if (!ctx || !ctx->initialised)
        return;
    if (ctx->apb_clk)
        osal_clk_disable_unprepare(ctx->apb_clk);
    if (ctx->isp_clk)
        osal_clk_disable_unprepare(ctx->isp_clk);
    if (ctx->regs)
        osal_iounmap(ctx->regs);
    ctx->regs = NULL;
    isp_queue_exit(&ctx->stat_queue);
    isp_queue_exit(&ctx->param_queue);
    osal_spin_lock_destroy(&ctx->status_lock);
    osal_wait_destroy(&ctx->wait);
    osal_mutex_destroy(&ctx->mutex);
    osal_devm_clk_put(ctx->dev, ctx->apb_clk);
    osal_devm_clk_put(ctx->dev, ctx->isp_clk);
    for (i = 0; i < ISP_CHN_PER_DEV; i++)
        isp_chn_drv_exit(isp * ISP_CHN_PER_DEV + i);
    isp_drv_reg_buf_free(ctx);
    osal_spin_lock_destroy(&ctx->wreg_lock);
    ctx->initialised = 0;
    isp_info("ISP%u: reg free\n", isp);
}

/* ---------------- context run ---------------- */

int isp_drv_convert_format(struct isp_fmt *fmt, const struct isp_pub_attr *attr) {
    (void)fmt;
    (void)attr;
    isp_drv_pending(0, __func__);
    return 0;
}

int isp_dev_pub_attr(u32 isp, const struct isp_pub_attr *attr) {
    (void)attr;
    isp_drv_pending(isp, __func__);
    return 0;
}

int isp_dev_reset(u32 isp) {
    isp_drv_pending(isp, __func__);
    return 0;
}

int isp_dev_start(u32 isp) {
    isp_drv_pending(isp, __func__);
    return 0;
}

int isp_dev_stop(u32 isp) {
    isp_drv_pending(isp, __func__);
    return 0;
}

int isp_drv_start_apb_dma(u32 isp, u32 list) {
    (void)list;
    isp_drv_pending(isp, __func__);
    return 0;
}

u32 isp_drv_irq_status(u32 isp) {
    isp_drv_pending(isp, __func__);
    return 0;
}

u32 isp_drv_get_frame_num(u32 isp) {
    struct isp_dev *ctx = isp_get_dev(isp);

    return ctx && ctx->started ? ctx->frame_cnt : 0;
}

u32 isp_drv_dev_status(u32 isp) {
    struct isp_dev *ctx = isp_get_dev(isp);

    return ctx ? ctx->started : 0;
}

int isp_drv_mtn_status(u32 isp, u32 *out) {
    struct isp_dev *ctx = isp_get_dev(isp);

    if (ctx && out)
        *out = ctx->maintain;
    return 0;
}

u32 isp_dev_get_mpx(u32 isp) {
    struct isp_dev *ctx = isp_get_dev(isp);

    return ctx ? ctx->mpx_mode : 0;
}

int isp_irq_handler(u32 isp, u32 status) {
    (void)status;
    isp_drv_pending(isp, __func__);
    return 1;
}

int isp_mpx_handler(u32 isp, u32 status) {
    (void)status;
    isp_drv_pending(isp, __func__);
    return 1;
}

int isp_drv_slice_notify(u32 isp, u32 half) {
    (void)half;
    isp_drv_pending(isp, __func__);
    return 0;
}

int isp_drv_mpx_notify(u32 isp) {
    isp_drv_pending(isp, __func__);
    return 0;
}

int isp_drv_wakeup_wait_queue(u32 isp, u32 status) {
    (void)status;
    isp_drv_pending(isp, __func__);
    return 0;
}

int isp_dev_get_frame_status(u32 isp, u32 *out) {
    if (out)
        *out = 0;
    isp_drv_pending(isp, __func__);
    return 0;
}

int isp_dev_cfg_maintain(u32 isp, u32 *out) {
    struct isp_dev *ctx = isp_get_dev(isp);

    if (!out) {
        isp_err("Error input maintain ptr\n");
        return ISP_ERR_INVALID;
    }
    *out = ctx ? ctx->maintain : 0;
    return 0;
}

int isp_dev_reg_dump(u32 isp, u64 *out) {
    struct isp_dev *ctx = isp_get_dev(isp);

    if (!ctx || !out)
        return ISP_ERR_INVALID;
    *out = (u32)ctx->bufs[ISP_BUF_RREG].paddr[0];
    return 0;
}
