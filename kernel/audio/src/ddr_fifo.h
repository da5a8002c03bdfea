/*
 * DDR FIFOs: five capture FIFOs ("toddr", interface to memory) and five
 * playback FIFOs ("frddr", memory to interface), the registry that hands
 * them to streams, and their programming.
 */
#ifndef DDR_FIFO_H
#define DDR_FIFO_H

#include "aud_common.h"

struct cvx_runtime;

#define DDR_FIFO_NUM 5
#define DDR_SLOT_NUM 6
#define DDR_SRC_NUM 21
#define DDR_BURST 8

/* Registers inside a FIFO block, from its base. */
#define DDR_CTRL0 0x00u
#define DDR_CTRL1 0x04u
#define DDR_START_ADDR 0x08u
#define DDR_FINISH_ADDR 0x0Cu
#define DDR_INT_ADDR 0x10u
#define DDR_STATUS1 0x14u
#define DDR_STATUS2 0x18u
#define DDR_INIT_ADDR 0x24u
#define DDR_CTRL2 0x28u

#define DDR_CTRL0_EN (1u << 31)
#define DDR_CTRL0_INT_MASK 0x00FF0000u
#define DDR_INT_ADDR_REACHED 0x04u

/* Block of FIFO a, the reference of the address translations. */
#define TODDR_A_BASE 0xFE330100u
#define FRDDR_A_BASE 0xFE3301C0u

/* One FIFO of the hardware: its block, name, depth in bytes and which of
 * the device tree's interrupts it raises (-1: none). */
struct ddr_desc {
	u32 base;
	const char *name;
	u32 depth;
	int irq_slot;
};

/* [direction][FIFO]: AUD_PLAYBACK rows are frddr, AUD_CAPTURE toddr. */
extern const struct ddr_desc ddr_info[2][DDR_FIFO_NUM];

/* Name table entry (36 bytes): a name and its hardware value, -1 when the
 * name cannot be selected on this chip. A table ends with an empty name. */
struct ddr_src_entry {
	char name[32];
	int value;
};

struct ddr_chipinfo {
	int no_init_addr; /* 0: the initial-address register is written */
	int fifo_bit0; /* CTRL0 bit 0 set at threshold set-up */
	int ctrl1_12bit; /* 12-bit capture threshold, CTRL2 destination */
	int stop_by_status; /* stopping polls the status flags */
	const struct ddr_src_entry *srcs;
	u32 src_reg; /* source selector of FIFO a: CTRL1 bits 26-30 */
};

extern const struct ddr_chipinfo ddr_chipinfo;
extern const struct ddr_src_entry toddr_srcs_v3[];
extern const char *const toddr_src_table[DDR_SRC_NUM];

struct toddr_fmt {
	u32 type;
	u32 msb;
	u32 lsb;
	u32 endian; /* the further format value, CTRL0 bits 24-26 */
	u32 bit_depth;
	u32 ch_num;
	u32 rate;
};

struct toddr {
	u32 reg_base;
	struct toddr_fmt fmt;
	u32 start_addr;
	u32 end_addr;
	u32 threshold;
	u32 src;
	u32 fifo_id;
	u32 fifo_depth;
	int irq;
	int in_use;
	const struct ddr_chipinfo *chipinfo;
};

struct frddr {
	u32 dest; /* TDM output index, then the destination value */
	u32 reg_base;
	u32 fifo_id;
	u32 fifo_depth;
	u32 channels;
	u32 rate;
	u32 msb;
	u32 type;
	int irq;
	int in_use;
	const struct ddr_chipinfo *chipinfo;
	int aed_attached;
};

int ddr_fifo_init(void);
void ddr_fifo_exit(void);
void cvx_ddr_set_irq(int direction, u32 fifo, int irq);
int toddrindex_to_irq(u32 index);
int fddrindex_to_irq(u32 index);

void *register_fifo_ddr(struct cvx_runtime *rt, int direction, u32 value);
void unregister_ddr_fifo(struct cvx_runtime *rt);
struct toddr *cvx_runtime_toddr(struct cvx_runtime *rt);
struct frddr *cvx_runtime_frddr(struct cvx_runtime *rt);

/* capture FIFOs */
int cvx_toddr_select_src(struct toddr *to, u32 src);
void cvx_toddr_set_format(struct toddr *to, const struct toddr_fmt *fmt);
void cvx_toddr_set_fifos(struct toddr *to, u32 threshold);
void cvx_toddr_set_buf(struct toddr *to, u32 start, u32 end);
void cvx_toddr_set_intrpt(struct toddr *to, u32 count);
void cvx_disable_toddr_interrupt(struct toddr *to);
void cvx_toddr_enable(struct toddr *to, int on);
int cvx_toddr_burst_finished(struct toddr *to);
int cvx_toddr_check_fifo_count(struct toddr *to);
int cvx_toddr_check_status_flag(struct toddr *to);
int cvx_toddr_setup_period(struct toddr *to, struct cvx_runtime *rt);

/* playback FIFOs */
void cvx_frddr_set_fifos(struct frddr *fr, u32 depth, u32 threshold);
void cvx_frddr_set_buf(struct frddr *fr, u32 start, u32 end);
void cvx_frddr_set_intrpt(struct frddr *fr, u32 count);
void cvx_frddr_set_format(struct frddr *fr, u32 channels, u32 rate, u32 msb,
			  u32 type);
void cvx_frddr_select_dst(struct frddr *fr, u32 dst);
u32 tdmout_get_frddr_type(u32 bits);
void cvx_frddr_enable(struct frddr *fr, int on);
int cvx_frddr_burst_finished(struct frddr *fr);
int cvx_frddr_setup_period(struct frddr *fr, struct cvx_runtime *rt);
struct frddr *fetch_frddr_by_src(u32 value);
u32 cvx_frddr_get_fifo_id(struct frddr *fr);
int cvx_frddr_reset(struct frddr *fr, u32 offset);
int cvx_tdm_out_reset(u32 id, u32 offset);

/* both */
u32 cvx_ddr_pos_get(u32 index, int direction);
const char *ddr_get_toddr_name_by_idx(u32 index);
const char *ddr_get_frddr_name_by_idx(u32 index);
u32 calc_frddr_address(u32 reg, u32 base);
u32 calc_toddr_address(u32 reg, u32 base);
int get_tdmin_src(const struct ddr_src_entry *table, const char *name);
const char *toddr_src2str(u32 src);
/* Index of a capture source name in toddr_src_table (0 when unknown). */
u32 toddr_src_by_name(const char *name);

#endif
