/*
 * The few Linux kernel services the drivers call directly (device-tree
 * look-ups, module parameters and information, printing), and the kernel's
 * basic types. In a kernel build this is the kernel's own headers; in the
 * host harness the same names are served by platform/kernel, so one driver
 * source builds both ways.
 */
#ifndef KMX_COMPAT_H
#define KMX_COMPAT_H

#ifdef __KERNEL__

#include <linux/build_bug.h>
#include <linux/io.h>
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/of.h>
#include <linux/of_platform.h>
#include <linux/platform_device.h>
#include <linux/types.h>

#define KMX_STATIC_ASSERT(cond, msg) static_assert(cond, msg)

#ifndef CONFIG_OF
/* No device tree (an x86 guest): the board module answers for the nodes,
 * devices and register windows that the camera's tree describes. */
#include "kmx_board.h"
#undef of_find_node_by_name
#undef of_find_node_opts_by_path
#undef of_find_device_by_node
#undef of_match_node
#undef of_node_put
#define of_find_node_by_name kmx_board_find_node_by_name
#define of_find_node_opts_by_path kmx_board_find_node_opts_by_path
#define of_find_device_by_node kmx_board_find_device_by_node
#define of_match_node kmx_board_match_node
#define of_node_put kmx_board_node_put
#define devm_ioremap kmx_board_devm_ioremap
#endif

#else /* host harness */

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;

#define __user
#define __iomem
#define __init
#define __exit

#define PAGE_SHIFT 12
#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
/* Flags read outside their lock, as the kernel's macros do them. */
#define READ_ONCE(x) __atomic_load_n(&(x), __ATOMIC_RELAXED)
#define WRITE_ONCE(x, v) __atomic_store_n(&(x), (v), __ATOMIC_RELAXED)

/* Doubly linked lists, as <linux/list.h> has them. */
struct list_head {
    struct list_head *next, *prev;
};
static inline void INIT_LIST_HEAD(struct list_head *list) {
    list->next = list;
    list->prev = list;
}
static inline void list_add_tail(struct list_head *item, struct list_head *head) {
    item->prev = head->prev;
    item->next = head;
    head->prev->next = item;
    head->prev = item;
}
static inline void list_del_init(struct list_head *item) {
    item->prev->next = item->next;
    item->next->prev = item->prev;
    INIT_LIST_HEAD(item);
}
static inline int list_empty(const struct list_head *head) {
    return head->next == head;
}
#define list_entry(ptr, type, member) ((type *)((char *)(ptr)-offsetof(type, member)))
#define list_first_entry(head, type, member) list_entry((head)->next, type, member)

#ifdef __cplusplus
#define KMX_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define KMX_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#ifndef KBUILD_MODNAME
#define KBUILD_MODNAME "kmx_unnamed"
#endif

/* A recoverable broken invariant: logged as the kernel's warning is, and the
 * condition's value returned so that the caller can back out. */
int kmx_warn(const char *func, int line, const char *cond);
#define WARN_ON(cond) ((cond) ? kmx_warn(__func__, __LINE__, #cond) : 0)

/* Device tree and platform devices, as the harness's device tree holds them. */
struct device {
    const char *init_name;
    struct device_node *of_node;
    u64 dma_mask;
    u64 coherent_dma_mask;
    void *driver_data;
};
struct device_node {
    const char *name;
    const char *compatible;
};
struct platform_device {
    const char *name;
    struct device dev;
    struct device_node *node;
};

/* Platform drivers matched by compatible string (osal_platform_driver_register). */
struct of_device_id {
    char name[32];
    char type[32];
    char compatible[128];
    const void *data;
};
struct platform_driver {
    int (*probe)(struct platform_device *pdev);
    int (*remove)(struct platform_device *pdev);
    struct {
        const char *name;
        const struct of_device_id *of_match_table;
    } driver;
};
#define MODULE_DEVICE_TABLE(type, name)

/* Device-managed mapping: released when the driver leaves the device. */
void __iomem *devm_ioremap(struct device *dev, unsigned long long offset, unsigned long size);
#define dev_err(dev, fmt, ...) printk(fmt, ##__VA_ARGS__)

static inline void platform_set_drvdata(struct platform_device *pdev, void *data) {
    pdev->dev.driver_data = data;
}
static inline void *platform_get_drvdata(const struct platform_device *pdev) {
    return pdev->dev.driver_data;
}
#define DMA_BIT_MASK(n) (((n) == 64) ? ~0ULL : ((1ULL << (n)) - 1))
static inline int dma_set_mask_and_coherent(struct device *dev, u64 mask) {
    dev->dma_mask = mask;
    dev->coherent_dma_mask = mask;
    return 0;
}
#define of_find_node_by_path(path) of_find_node_opts_by_path((path), NULL)

const struct of_device_id *of_match_node(const struct of_device_id *matches, const struct device_node *node);
struct device_node *of_find_node_by_name(struct device_node *from, const char *name);
struct device_node *of_find_node_opts_by_path(const char *path, const char **opts);
struct platform_device *of_find_device_by_node(struct device_node *np);
void of_node_put(struct device_node *np);
void put_device(struct device *dev);

int printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
#define KERN_EMERG ""
#define KERN_ERR ""
#define KERN_WARNING ""
#define KERN_INFO ""
#define KERN_DEBUG ""
#define pr_err(fmt, ...) printk(fmt, ##__VA_ARGS__)
#define pr_info(fmt, ...) printk(fmt, ##__VA_ARGS__)

/* Module entry points and parameters register themselves with the harness,
 * which runs them when a test loads the module by name. */
typedef int (*kmx_initcall_t)(void);
typedef void (*kmx_exitcall_t)(void);
void kmx_harness_add_module(const char *modname, kmx_initcall_t init, kmx_exitcall_t exit);
/* int and uint parameters: both 32-bit words. */
void kmx_harness_add_param(const char *modname, const char *name, void *value, size_t size);

#define module_init(fn)                                                     \
    static void __attribute__((constructor)) kmx_register_init_##fn(void) { \
        kmx_harness_add_module(KBUILD_MODNAME, fn, NULL);                   \
    }
#define module_exit(fn)                                                     \
    static void __attribute__((constructor)) kmx_register_exit_##fn(void) { \
        kmx_harness_add_module(KBUILD_MODNAME, NULL, fn);                   \
    }
#define module_param(name, type, perm)                                         \
    static void __attribute__((constructor)) kmx_register_param_##name(void) { \
        kmx_harness_add_param(KBUILD_MODNAME, #name, &(name), sizeof(name));   \
    }
#define MODULE_PARM_DESC(name, text)
#define MODULE_LICENSE(text)
#define MODULE_VERSION(text)
#define MODULE_AUTHOR(text)
#define MODULE_DESCRIPTION(text)
#define MODULE_SOFTDEP(text)
#define EXPORT_SYMBOL(sym)

#ifdef __cplusplus
}
#endif

#endif /* __KERNEL__ */

#endif /* KMX_COMPAT_H */
