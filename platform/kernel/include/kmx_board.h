/*
 * The board under the kernel build when the machine is not the camera: an
 * x86 guest has neither the camera's device tree nor its register windows.
 * linux_osal asks the attached board for register windows and property
 * values before it asks the kernel; without CONFIG_OF the drivers' own
 * device-tree calls reach the board's nodes through kmx_compat.h.
 */
#ifndef KMX_BOARD_H
#define KMX_BOARD_H

#ifdef __KERNEL__

#include <linux/types.h>

struct device;
struct device_node;
struct platform_device;
struct of_device_id;

/* Every hook returns false (or NULL) for an address or node that is not the
 * board's, and linux_osal then does what the kernel does. */
struct osal_board_ops {
	void __iomem *(*map)(unsigned long phys, unsigned long size);
	bool (*unmap)(volatile void __iomem *addr);
	bool (*read32)(const volatile void __iomem *addr, u32 *value);
	bool (*write32)(u32 value, volatile void __iomem *addr);
	bool (*property_u32)(const void *np, const char *name, u32 *value);
};

int osal_board_attach(const struct osal_board_ops *ops);
void osal_board_detach(const struct osal_board_ops *ops);
void __iomem *osal_board_map(unsigned long phys, unsigned long size);

/* A sleeping call made with interrupts off or in interrupt context: warns
 * with a stack, which Debian's kernel (no CONFIG_DEBUG_ATOMIC_SLEEP) does not.
 */
void osal_check_may_sleep(const char *what);

/* kmx_services: the kernel address of a range inside the managed memory
 * zone, or NULL (callable with interrupts off). */
void *kmx_zone_virt(u32 phys, u32 len);

/* kmx_zubi: a word of its control file /proc/kmx_zubi_ctl served by another
 * stand-in; the handler gets the rest of the line and returns 0 or -errno.
 * Removing waits for a running call to end. */
int zubi_ctl_add(const char *word, int (*run)(const char *args));
void zubi_ctl_remove(const char *word);

/* kmx_board's ISP model: the frame in capture ends. Every enabled write
 * interface stores the frame into its buffer, then the frame-done bit of
 * the interrupt status is raised. Callable with interrupts off. */
void kmx_board_isp_frame_done(void);

struct device_node *kmx_board_find_node_by_name(struct device_node *from,
						const char *name);
struct device_node *kmx_board_find_node_opts_by_path(const char *path,
						     const char **opts);
struct platform_device *kmx_board_find_device_by_node(struct device_node *np);
const struct of_device_id *
kmx_board_match_node(const struct of_device_id *matches,
		     const struct device_node *node);
void kmx_board_node_put(struct device_node *np);
void __iomem *kmx_board_devm_ioremap(struct device *dev, resource_size_t offset,
				     resource_size_t size);

#endif /* __KERNEL__ */

#endif
