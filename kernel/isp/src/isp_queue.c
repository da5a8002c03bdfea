// SPDX-License-Identifier: GPL-2.0
/*
 * Statistics and parameter buffer queues: regions shared with the 3A user
 * library by physical address. The queue operations are entered here.
 */
#include "isp_queue.h"

static int isp_queue_pending(u32 isp, const char *func) {
    isp_dbg("ISP%u: %s not run\n", isp, func);
    return 0;
}

int isp_queue_init(struct isp_buf_queue *queue) {
    osal_memset(queue, 0, sizeof(*queue));
    INIT_LIST_HEAD(&queue->free_list);
    INIT_LIST_HEAD(&queue->done_list);
    return osal_spin_lock_init(&queue->lock);
}

void isp_queue_exit(struct isp_buf_queue *queue) {
    osal_spin_lock_destroy(&queue->lock);
}

int isp_dev_stat_buf_alloc(u32 isp, u64 *paddr) {
    *paddr = 0;
    return isp_queue_pending(isp, __func__);
}

int isp_dev_stat_buf_free(u32 isp) {
    return isp_queue_pending(isp, __func__);
}

int isp_dev_get_stat_buf(u32 isp, struct isp_buf_info *info) {
    (void)info;
    return isp_queue_pending(isp, __func__);
}

int isp_dev_put_stat_buf(u32 isp, const struct isp_buf_info *info) {
    (void)info;
    return isp_queue_pending(isp, __func__);
}

int isp_dev_set_stat_fmt(u32 isp) {
    return isp_queue_pending(isp, __func__);
}

int isp_dev_cfg_stat_buf(u32 isp) {
    return isp_queue_pending(isp, __func__);
}

int isp_dev_stat_enable(u32 isp) {
    return isp_queue_pending(isp, __func__);
}

int isp_dev_stat_disable(u32 isp) {
    return isp_queue_pending(isp, __func__);
}

int isp_drv_stat_done(u32 isp) {
    return isp_queue_pending(isp, __func__);
}

int isp_dev_param_buf_alloc(u32 isp, u64 *paddr) {
    *paddr = 0;
    return isp_queue_pending(isp, __func__);
}

int isp_dev_param_buf_free(u32 isp) {
    return isp_queue_pending(isp, __func__);
}

int isp_dev_get_param_buf(u32 isp, struct isp_buf_info *info) {
    (void)info;
    return isp_queue_pending(isp, __func__);
}

int isp_dev_put_param_buf(u32 isp, const struct isp_buf_info *info) {
    (void)info;
    return isp_queue_pending(isp, __func__);
}

int isp_dev_cfg_param_buf(u32 isp) {
    return isp_queue_pending(isp, __func__);
}

int isp_dev_busy_param_buf(u32 isp) {
    return isp_queue_pending(isp, __func__);
}

int isp_dev_param_free(u32 isp) {
    return isp_queue_pending(isp, __func__);
}
