// SPDX-License-Identifier: GPL-2.0
/*
 * kmx_board entry: the nodes the camera's device tree has, a platform
 * device named after each driver (the bus matches them by name when the
 * kernel has no device tree), their register and interrupt resources,
 * clocks that record what the drivers set, and the board's attachment to
 * linux_osal.
 */
#include <linux/clk-provider.h>
#include <linux/clkdev.h>
#include <linux/ioport.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/of.h>
#include <linux/platform_device.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/string.h>

#include "board.h"
#include "kmx_board.h"

// Assembles the board from its parts in board_init and takes it apart in reverse. Static tables
// describe the nodes, resources and clocks; board_node_add turns each node entry into a platform
// device, whose interrupt numbers come from the board's domain. The lookup and match functions
// answer device-tree queries from the same table, recognizing a node by the address of its
// embedded np. Clock callbacks keep their state in board_clks, which the proc file prints beside
// the GPIO levels and model counts.
static char *fault = "";
module_param(fault, charp, 0444);
MODULE_PARM_DESC(
	fault, "\"sleep\": hard handlers' register reads take a sleeping lock");

/* ---------------- nodes ---------------- */

struct board_prop {
	const char *name;
	u32 value;
};

struct board_res {
	unsigned long flags; /* IORESOURCE_MEM or IORESOURCE_IRQ */
	const char *name;
	u32 start; /* physical address, or the board's interrupt line */
	u32 size;
};

struct board_node {
	struct device_node np;
	const char *path;
	const char *compatible;
	const char *pdev_name;
	const void *match_data;
	// Ends at the entry whose name is NULL; may itself be NULL for a node without properties.
	const struct board_prop *props;
	const struct board_res *res;
	unsigned int nres;
	// Set only once the device has been added, which is how board_devices_exit knows what to
	// unregister.
	struct platform_device *pdev;
};

static const struct board_res board_cve_res[] = {
	{ IORESOURCE_MEM, "cve", 0xFE046000u, 0x10000u },
	{ IORESOURCE_IRQ, "cve", BOARD_IRQ_CVE },
};

static const struct board_res board_ge2d_res[] = {
	{ IORESOURCE_MEM, "ge2d", 0xFE040000u, 0x400u },
	{ IORESOURCE_IRQ, "ge2d", BOARD_IRQ_GE2D },
};

static const struct board_res board_audio_res[] = {
	{ IORESOURCE_IRQ, "toddr_a", BOARD_IRQ_TODDR_A },
	{ IORESOURCE_IRQ, "toddr_b", BOARD_IRQ_TODDR_B },
	{ IORESOURCE_IRQ, "frddr_a", BOARD_IRQ_FRDDR_A },
	{ IORESOURCE_IRQ, "frddr_b", BOARD_IRQ_FRDDR_B },
};

static const struct board_prop board_audio_props[] = {
	{ "acodec_LR_swap", 0 },
	{},
};

static struct board_node board_nodes[] = {
	{ .path = "/isp0", .pdev_name = "kmx_isp" },
	{ .path = "/cve",
	  .compatible = "corvane, cve",
	  .pdev_name = "kmx_cve",
	  .res = board_cve_res,
	  .nres = ARRAY_SIZE(board_cve_res) },
	{ .path = "/ge2d",
	  .compatible = "corvane, kmp-ge2d-vyn",
	  .pdev_name = "kmp-ge2d",
	  .res = board_ge2d_res,
	  .nres = ARRAY_SIZE(board_ge2d_res) },
	{ .path = "/kmx_audio",
	  .compatible = "corvane, kmx_audio",
	  /* The node carries no real properties, so the bus matches by name. */
	  .pdev_name = "audio",
	  .props = board_audio_props,
	  .res = board_audio_res,
	  .nres = ARRAY_SIZE(board_audio_res) },
};

// Compares addresses without reading through np, so a node that is not in board_nodes gives NULL.
static struct board_node *board_node_of(const struct device_node *np)
{
	int i;

	for (i = 0; i < ARRAY_SIZE(board_nodes); i++)
		if (np == &board_nodes[i].np)
			return &board_nodes[i];
	return NULL;
}

struct device_node *kmx_board_find_node_by_name(struct device_node *from,
						const char *name)
{
	struct board_node *start = from ? board_node_of(from) : NULL;
	// Resumes after `from`: passing the /cve node (index 1) starts at index 2, /ge2d. A NULL or
	// foreign `from` starts at the first node.
	int i = start ? (int)(start - board_nodes) + 1 : 0;

	for (; name && i < ARRAY_SIZE(board_nodes); i++)
		if (!strcmp(board_nodes[i].np.name, name))
			return &board_nodes[i].np;
	return NULL;
}
EXPORT_SYMBOL(kmx_board_find_node_by_name);

struct device_node *kmx_board_find_node_opts_by_path(const char *path,
						     const char **opts)
{
	int i;

	// Board paths carry no options, so a caller's pointer is cleared whether or not a node is
	// found.
	if (opts)
		*opts = NULL;
	for (i = 0; path && i < ARRAY_SIZE(board_nodes); i++)
		if (!strcmp(board_nodes[i].path, path))
			return &board_nodes[i].np;
	return NULL;
}
EXPORT_SYMBOL(kmx_board_find_node_opts_by_path);

/* As the kernel's: the caller owns a reference on the device. */
struct platform_device *kmx_board_find_device_by_node(struct device_node *np)
{
	struct board_node *bn = np ? board_node_of(np) : NULL;

	if (!bn || !bn->pdev)
		return NULL;
	get_device(&bn->pdev->dev);
	return bn->pdev;
}
EXPORT_SYMBOL(kmx_board_find_device_by_node);

const struct of_device_id *
kmx_board_match_node(const struct of_device_id *matches,
		     const struct device_node *node)
{
	struct board_node *bn = node ? board_node_of(node) : NULL;

	if (!bn || !bn->compatible || !matches)
		return NULL;
	// The table must end with an entry whose three strings are all empty. Only compatible decides,
	// by exact comparison including the space after the comma, and the first hit wins.
	for (; matches->name[0] || matches->type[0] || matches->compatible[0];
	     matches++)
		if (!strcmp(matches->compatible, bn->compatible))
			return matches;
	return NULL;
}
EXPORT_SYMBOL(kmx_board_match_node);

void kmx_board_node_put(struct device_node *np)
{
	/* The board's nodes live as long as the board. */
}
EXPORT_SYMBOL(kmx_board_node_put);

// A false return leaves *value untouched, so a property set to 0, such as acodec_LR_swap, differs
// from a missing one.
bool board_property_u32(const void *np, const char *name, u32 *value)
{
	struct board_node *bn = np ? board_node_of(np) : NULL;
	const struct board_prop *p;

	if (!bn || !name)
		return false;
	for (p = bn->props; p && p->name; p++) {
		if (!strcmp(p->name, name)) {
			*value = p->value;
			return true;
		}
	}
	return false;
}

/* ---------------- clocks ---------------- */

struct board_clk {
	struct clk_hw hw;
	const char *name;
	const char *dev_id;
	const char *con_id;
	unsigned long rate;
	int enabled;
	struct clk_lookup *lookup;
};

#define to_board_clk(h) container_of(h, struct board_clk, hw)

static unsigned long board_clk_recalc(struct clk_hw *hw, unsigned long parent)
{
	return to_board_clk(hw)->rate;
}

static long board_clk_round(struct clk_hw *hw, unsigned long rate,
			    unsigned long *parent)
{
	return (long)rate;
}

static int board_clk_set_rate(struct clk_hw *hw, unsigned long rate,
			      unsigned long parent)
{
	struct board_clk *c = to_board_clk(hw);

	c->rate = rate;
	pr_info("kmx_board: clock %s rate %lu\n", c->name, rate);
	return 0;
}

// The clock core holds its enable spinlock around this and board_clk_disable, so neither may
// sleep.
static int board_clk_enable(struct clk_hw *hw)
{
	to_board_clk(hw)->enabled = 1;
	return 0;
}

static void board_clk_disable(struct clk_hw *hw)
{
	to_board_clk(hw)->enabled = 0;
}

static int board_clk_is_enabled(struct clk_hw *hw)
{
	return to_board_clk(hw)->enabled;
}

static const struct clk_ops board_clk_ops = {
	.recalc_rate = board_clk_recalc,
	.round_rate = board_clk_round,
	.set_rate = board_clk_set_rate,
	.enable = board_clk_enable,
	.disable = board_clk_disable,
	.is_enabled = board_clk_is_enabled,
};

static struct board_clk board_clks[] = {
	{ .name = "kmx_ge2d_gate",
	  .dev_id = "kmp-ge2d",
	  .con_id = "clk_ge2d_gate",
	  .rate = 500000000 },
	{ .name = "kmx_isp_vapb",
	  .dev_id = "kmx_isp",
	  .con_id = "vapb_clk",
	  .rate = 250000000 },
	{ .name = "kmx_isp_mipi",
	  .dev_id = "kmx_isp",
	  .con_id = "mipi_isp_clk",
	  .rate = 400000000 },
};

static void board_clks_exit(void)
{
	int i;

	for (i = 0; i < ARRAY_SIZE(board_clks); i++) {
		struct board_clk *c = &board_clks[i];

		// The lookup goes before the clock, so no new clk_get can reach a clock being
		// unregistered.
		if (c->lookup)
			clkdev_drop(c->lookup);
		c->lookup = NULL;
		// Either pointer marks a clock that got through registration; the memset below wipes both
		// marks, so a repeated call passes over it.
		if (c->hw.init || c->hw.core)
			clk_hw_unregister(&c->hw);
		memset(&c->hw, 0, sizeof(c->hw));
	}
}

static int board_clks_init(void)
{
	int i, ret;

	for (i = 0; i < ARRAY_SIZE(board_clks); i++) {
		struct board_clk *c = &board_clks[i];
		struct clk_init_data init = {
			.name = c->name,
			.ops = &board_clk_ops,
		};

		c->hw.init = &init;
		ret = clk_hw_register(NULL, &c->hw);
		if (ret) {
			// init is on this stack frame, and a pointer left here would make board_clks_exit
			// unregister a clock that never registered.
			c->hw.init = NULL;
			goto fail;
		}
		// The lookup pairs the device name with the connection id: a clk_get of "vapb_clk" by the
		// device kmx_isp yields the 250000000 Hz clock.
		c->lookup =
			clkdev_hw_create(&c->hw, c->con_id, "%s", c->dev_id);
		if (!c->lookup) {
			ret = -ENOMEM;
			goto fail;
		}
	}
	return 0;
fail:
	board_clks_exit();
	return ret;
}

void board_clks_show(struct seq_file *seq)
{
	int i;

	for (i = 0; i < ARRAY_SIZE(board_clks); i++)
		seq_printf(seq, "clock %s %s %lu %d\n", board_clks[i].dev_id,
			   board_clks[i].con_id, board_clks[i].rate,
			   board_clks[i].enabled);
}

/* ---------------- platform devices ---------------- */

/* The devices' register resources go into a tree of the board's own: the
 * guest's physical address space has the machine's devices there. */
static struct resource board_iomem = {
	.name = "kmx_board",
	.start = 0,
	.end = ~(resource_size_t)0,
	.flags = IORESOURCE_MEM,
};

static int board_node_add(struct board_node *bn)
{
	// A stack array is enough because platform_device_add_resources copies it.
	struct resource res[8] = {};
	struct platform_device *pdev;
	unsigned int i;
	int ret;

	if (WARN_ON(bn->nres > ARRAY_SIZE(res)))
		return -EINVAL;
	// Keeps what follows the last slash, so "/cve" is named "cve"; each path needs a slash, as
	// strrchr would otherwise return NULL.
	bn->np.name = strrchr(bn->path, '/') + 1;
	bn->np.full_name = bn->path;
	// PLATFORM_DEVID_NONE leaves the name without a numeric suffix; the clock and GPIO lookups
	// match on exactly that name.
	pdev = platform_device_alloc(bn->pdev_name, PLATFORM_DEVID_NONE);
	if (!pdev)
		return -ENOMEM;
	for (i = 0; i < bn->nres; i++) {
		res[i].name = bn->res[i].name;
		res[i].flags = bn->res[i].flags;
		if (bn->res[i].flags == IORESOURCE_MEM) {
			res[i].start = bn->res[i].start;
			// Resource ends are inclusive: ge2d runs from 0xFE040000 to 0xFE0403FF.
			res[i].end = bn->res[i].start + bn->res[i].size - 1;
			res[i].parent = &board_iomem;
		} else {
			// Turns the domain's line into the Linux interrupt number, which exists only after
			// board_irq_init.
			res[i].start = board_irq_virq(bn->res[i].start);
			res[i].end = res[i].start;
		}
	}
	ret = platform_device_add_resources(pdev, res, bn->nres);
	if (!ret) {
		// Has to precede platform_device_add, which may probe a waiting driver at once.
		pdev->dev.of_node = &bn->np;
		ret = platform_device_add(pdev);
	}
	if (ret) {
		// A device that was never added is dropped with a put, which also frees the copied
		// resources.
		platform_device_put(pdev);
		return ret;
	}
	bn->pdev = pdev;
	return 0;
}

void board_devices_exit(void)
{
	int i;

	for (i = ARRAY_SIZE(board_nodes) - 1; i >= 0; i--) {
		if (board_nodes[i].pdev)
			platform_device_unregister(board_nodes[i].pdev);
		board_nodes[i].pdev = NULL;
	}
}

int board_devices_init(void)
{
	int i, ret;

	for (i = 0; i < ARRAY_SIZE(board_nodes); i++) {
		ret = board_node_add(&board_nodes[i]);
		if (ret) {
			pr_err("kmx_board: device %s: %d\n",
			       board_nodes[i].pdev_name, ret);
			board_devices_exit();
			return ret;
		}
	}
	return 0;
}

/* ---------------- /proc/kmx_board ---------------- */

/* What the drivers set on the board: "clock DEV CON RATE ENABLED",
 * "gpio NAME LEVEL", and the models' counts. */
static int board_proc_show(struct seq_file *seq, void *v)
{
	board_clks_show(seq);
	board_gpio_show(seq);
	board_cve_show(seq);
	board_ge2d_show(seq);
	board_isp_show(seq);
	board_audio_show(seq);
	return 0;
}

/* ---------------- module ---------------- */

static int __init board_init(void)
{
	int ret;

	// Set before the attach, so the first read through linux_osal already sees it. Only the exact
	// string "sleep" enables the fault.
	board_fault_sleep = !strcmp(fault, "sleep");
	// Order matters: models can raise lines, so the domain comes first; the banks exist before
	// linux_osal is pointed at them; clocks and GPIO lines are in place before a device can be
	// probed and ask for them.
	ret = board_irq_init();
	if (ret)
		return ret;
	ret = board_banks_init();
	if (ret)
		goto fail_banks;
	ret = osal_board_attach(&board_osal_ops);
	if (ret)
		goto fail_attach;
	ret = board_clks_init();
	if (ret)
		goto fail_clks;
	ret = board_gpio_init();
	if (ret)
		goto fail_gpio;
	ret = board_devices_init();
	if (ret)
		goto fail_devices;
	// Comes last because a read of the file prints the state of the parts set up above.
	if (!proc_create_single("kmx_board", 0444, NULL, board_proc_show)) {
		ret = -ENOMEM;
		goto fail_proc;
	}
	return 0;
fail_proc:
	board_devices_exit();
fail_devices:
	board_gpio_exit();
fail_gpio:
	board_clks_exit();
fail_clks:
	osal_board_detach(&board_osal_ops);
fail_attach:
	board_banks_exit();
fail_banks:
	board_irq_exit();
	return ret;
}

static void __exit board_exit(void)
{
	// Removing the entry waits for readers inside it, so board_proc_show cannot run on state being
	// torn down. Devices go next, while the clocks, lines and registers their drivers may use in
	// remove still exist.
	remove_proc_entry("kmx_board", NULL);
	board_devices_exit();
	board_gpio_exit();
	board_clks_exit();
	osal_board_detach(&board_osal_ops);
	board_banks_exit();
	board_irq_exit();
}

module_init(board_init);
module_exit(board_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION(
	"kmx_board: the camera board's nodes, devices, registers and engines on a guest");
