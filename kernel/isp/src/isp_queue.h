/* Statistics and parameter buffer queues shared with the 3A user library. */
#ifndef ISP_QUEUE_H
#define ISP_QUEUE_H

#include "isp_common.h"
#include "isp_ioctl.h"

struct isp_buf_queue {
    osal_spinlock_t lock;
    struct list_head free_list;
    struct list_head done_list;
    struct isp_buf_desc area; /* the whole allocated region */
};

int isp_queue_init(struct isp_buf_queue *queue);
void isp_queue_exit(struct isp_buf_queue *queue);

int isp_dev_stat_buf_alloc(u32 isp, u64 *paddr);
int isp_dev_stat_buf_free(u32 isp);
int isp_dev_get_stat_buf(u32 isp, struct isp_buf_info *info);
int isp_dev_put_stat_buf(u32 isp, const struct isp_buf_info *info);
int isp_dev_set_stat_fmt(u32 isp);
int isp_dev_cfg_stat_buf(u32 isp);
int isp_dev_stat_enable(u32 isp);
int isp_dev_stat_disable(u32 isp);
int isp_drv_stat_done(u32 isp);
int isp_dev_param_buf_alloc(u32 isp, u64 *paddr);
int isp_dev_param_buf_free(u32 isp);
int isp_dev_get_param_buf(u32 isp, struct isp_buf_info *info);
int isp_dev_put_param_buf(u32 isp, const struct isp_buf_info *info);
int isp_dev_cfg_param_buf(u32 isp);
int isp_dev_busy_param_buf(u32 isp);
int isp_dev_param_free(u32 isp);

#endif
