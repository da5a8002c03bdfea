/*
 * Function tables that the media platform's own modules publish in the
 * registry (zubi_module_get_func_byid): system service (bind and time),
 * memory service, buffer-pool service and maintain service. The slot
 * positions are fixed; unnamed slots are not called by this system's drivers.
 */
#ifndef KMX_MEDIA_H
#define KMX_MEDIA_H

#include "kmx_compat.h"

#ifdef __cplusplus
extern "C" {
#endif

/* --- system service (KMX_ID_SYS) --- */

struct kmx_bind_sender {
    u32 mod_id;
    u32 dev_num;
    u32 chn_num;
    int (*bind)(int dev, int chn);
};

/* In the host harness this runs in the sending thread, from inside send_data, so a slow receiver
   holds up the sender. */
typedef int (*kmx_bind_receive_fn)(int dev, int chn, u32 rsv0, u32 rsv1, void *data);

struct kmx_bind_receiver {
    u32 mod_id;
    u32 dev_num;
    u32 chn_num;
    kmx_bind_receive_fn receive;
    void *reserved;
};

/* Names one channel as module, device and channel number; send_data takes the same triple as its
   first three arguments, in this order. */
struct kmx_bind_chn {
    u32 mod_id;
    u32 dev;
    u32 chn;
};

struct kmx_pic_size_req {
    u32 pix_fmt;
    u32 width;
    u32 height;
    u32 reserved0;
    u32 align;
    u32 reserved1;
    u32 reserved2;
};

/* Six words, 24 bytes, with the size first. A caller has to provide room for the whole record even
   if it reads only size. */
struct kmx_pic_size_ans {
    u32 size;
    u32 words[5];
};

/* Each slot is one pointer wide, so a void * array stands for a run of unnamed slots: slot1[3]
   fills 1 to 3 and puts register_sender at 4. Adding or dropping a member would shift the later
   calls onto different functions of the publisher's table. */
struct kmx_sys_export_funcs {
    u64 (*get_time_us)(void);                                                              /* 0 */
    void *slot1[3];                                                                        /* 1-3 */
    int (*register_sender)(struct kmx_bind_sender *sender);                                /* 4 */
    int (*unregister_sender)(u32 mod_id);                                                  /* 5 */
    int (*register_receiver)(struct kmx_bind_receiver *receiver);                          /* 6 */
    int (*unregister_receiver)(u32 mod_id);                                                /* 7 */
    int (*send_data)(u32 mod_id, u32 dev, u32 chn, u32 rsv, u32 kind, void *data);         /* 8 */
    void *slot9[2];                                                                        /* 9-10 */
    int (*get_bind_num)(const struct kmx_bind_chn *src, u32 *count);                       /* 11 */
    void *slot12[3];                                                                       /* 12-14 */
    int (*get_pic_size)(const struct kmx_pic_size_req *req, struct kmx_pic_size_ans *ans); /* 15 */
};

#define KMX_BIND_KIND_VIDEO 0
#define KMX_BIND_KIND_AUDIO 4

/* --- memory service (KMX_ID_MEM) --- */

struct kmx_mem_export_funcs {
    void *slot0;
    int (*free)(u32 phys, void *virt);                                                /* 1 */
    int (*alloc)(u32 rsv, const char *name, u32 *phys, void **virt, u32 size);        /* 2 */
    /* Has the same signature as alloc, so the compiler cannot notice the two being swapped. What
       the CPU writes through a cached mapping may stay in the cache until flush_cache, so flush
       before a device reads the block. */
    int (*alloc_cached)(u32 rsv, const char *name, u32 *phys, void **virt, u32 size); /* 3 */
    void *slot4;
    void *(*remap)(u32 phys, u32 len);    /* 5 */
    void (*unmap)(void *virt);            /* 6 */
    int (*check_zone)(u32 phys, u32 len); /* 7 */
    void *slot8;
    void (*flush_cache)(void *virt, u32 len); /* 9 */
};

/* --- buffer-pool service (KMX_ID_VB) --- */

enum kmx_vb_holder {
    /* Holder numbers are not module ids: AI is 10 here but 19 as KMX_ID_AI, though ISP is 7 in
       both. A reference is counted under its holder, so drop_ref must name the holder that took
       it. */
    KMX_VB_HOLDER_ISP = 7,
    KMX_VB_HOLDER_USER = 9,
    KMX_VB_HOLDER_AI = 10,
    KMX_VB_HOLDER_AO = 11,
    KMX_VB_HOLDER_AENC = 12,
    KMX_VB_HOLDER_ADEC = 13,
};

#define KMX_VB_INVALID (-1)

struct kmx_vb_pool_desc {
    int handle;
    u8 rest[76];
};

struct kmx_vb_export_funcs {
    int (*create_pool)(struct kmx_vb_pool_desc *desc, u32 blk_cnt, u32 blk_size, u32 a, void *desc60, u32 b,
                       const char *name, u32 c);                /* 0 */
    int (*destroy_pool)(int pool);                              /* 1 */
    int (*get_block_from_pool)(int pool, u32 holder);           /* 2 */
    int (*get_block)(u32 size, u32 rsv0, u32 holder, u32 rsv1); /* 3 */
    void *slot4[3];                                             /* 4-6 */
    /* Leads from a bare physical address to the pool that add_ref and drop_ref ask for:
       phys_to_block gives the block, and block_to_pool then gives its pool. */
    int (*phys_to_block)(u32 phys);                             /* 7 */
    int (*block_to_pool)(int block);                            /* 8 */
    void *slot9[2];                                             /* 9-10 */
    u32 (*block_to_phys)(int block);                            /* 11 */
    void *slot12;                                               /* 12 */
    int (*add_ref)(int pool, u32 phys, u32 holder);             /* 13 */
    int (*drop_ref)(int pool, u32 phys, u32 holder);            /* 14 */
};

/* --- maintain service (KMX_ID_MTN) --- */

struct kmx_mtn_export_funcs {
    void *slot0[5];
    int (*release_rtos_buf)(u32 phys); /* 5 */
};

/* Dividing by the pointer size makes the slot number hold for both word sizes: get_pic_size lies
   at byte 60 with 4-byte pointers and at 120 with 8-byte ones, and both give 15. */
#define KMX_SLOT(type, member) (offsetof(type, member) / sizeof(void *))
/* Checking the last member of a table catches a slot added or lost anywhere before it, but not two
   members swapped. */
KMX_STATIC_ASSERT(KMX_SLOT(struct kmx_sys_export_funcs, get_pic_size) == 15, "system slot 15");
KMX_STATIC_ASSERT(KMX_SLOT(struct kmx_sys_export_funcs, send_data) == 8, "system slot 8");
KMX_STATIC_ASSERT(KMX_SLOT(struct kmx_mem_export_funcs, flush_cache) == 9, "memory slot 9");
KMX_STATIC_ASSERT(KMX_SLOT(struct kmx_vb_export_funcs, drop_ref) == 14, "pool slot 14");
KMX_STATIC_ASSERT(KMX_SLOT(struct kmx_mtn_export_funcs, release_rtos_buf) == 5, "maintain slot 5");

#ifdef __cplusplus
}
#endif

#endif
