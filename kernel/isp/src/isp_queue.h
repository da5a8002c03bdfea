/* Statistics and parameter buffer queues shared with the 3A user library. */
#ifndef ISP_QUEUE_H
#define ISP_QUEUE_H

#include "isp_common.h"
#include "isp_ioctl.h"

#define ISP_STAT_NODES 3
#define ISP_STAT_BUF_SIZE 0xC0000u
#define ISP_STAT_SLICE_BUF_SIZE 0x180000u
/* One region, or one half of a slice-mode region. */
#define ISP_STAT_HALF_SIZE 0x40000u
#define ISP_PARAM_BUF_SIZE 0x40000u

/*
 * One region. Only the physical address ever leaves the kernel: get
 * operations build the user record from it with the address word zero.
 */
struct isp_queue_node {
	u64 paddr;
	void *vaddr;
	u32 zero;
	struct list_head list;
};

/*
 * A queue of regions of one buffer. The statistics queue uses all three
 * nodes, a current node (the DMA target) and a spare; the parameter queue
 * one node and cur as the node in use.
 */
struct isp_buf_queue {
	osal_spinlock_t lock;
	struct list_head free_list;
	struct list_head done_list;
	u64 paddr;
	void *vaddr;
	u32 size;
	u32 region; /* bytes per region */
	struct isp_queue_node *cur;
	struct isp_queue_node *spare;
	u32 applying; /* a parameter region is being applied outside the lock */
	struct isp_queue_node node[ISP_STAT_NODES];
};

int isp_queue_init(struct isp_buf_queue *queue);
void isp_queue_exit(struct isp_buf_queue *queue);
/* Frees both buffers of a context; at unload. */
void isp_queue_free_all(u32 isp);

int isp_dev_stat_buf_alloc(u32 isp, u64 *paddr);
int isp_dev_stat_buf_free(u32 isp);
int isp_dev_get_stat_buf(u32 isp, struct isp_buf_info *info);
int isp_dev_put_stat_buf(u32 isp, const struct isp_buf_info *info);
int isp_dev_set_stat_fmt(u32 isp);
int isp_dev_cfg_stat_buf(u32 isp);
int isp_dev_stat_enable(u32 isp);
int isp_dev_stat_disable(u32 isp);
int isp_drv_stat_done(u32 isp);
int isp_drv_cfg_slice_stat_buf(u32 isp);
int isp_drv_post_thread(void *data);
int isp_dev_param_buf_alloc(u32 isp, u64 *paddr);
int isp_dev_param_buf_free(u32 isp);
int isp_dev_get_param_buf(u32 isp, struct isp_buf_info *info);
int isp_dev_put_param_buf(u32 isp, const struct isp_buf_info *info);
int isp_dev_cfg_param_buf(u32 isp);
int isp_dev_busy_param_buf(u32 isp);
int isp_dev_param_free(u32 isp);

#endif
