/*
 * The engine's command format: 8-byte lines, each writing one bit field of
 * one engine register, built from a parameter block (words 0-30 common to
 * every operator, operator fields from word 31 on) and an address block of
 * plane addresses, strides and sizes. Operators differ only in their line
 * tables and fill functions.
 */
#ifndef CVE_CMD_H
#define CVE_CMD_H

#include "cve_ioctl.h"
#include "cve_queue.h"

#define CVE_PARAM_WORDS 64
#define CVE_OP_WORD 31 /* first operator word of the parameter block */
#define CVE_SRC_SLOTS 8
#define CVE_DST_SLOTS 5
#define CVE_END_DESC 0xFFC40000u
#define CVE_REG_START 0x400u
#define CVE_MAX_LINES (CVE_CMD_SLOT_SIZE / 8)

/* Channel words 1-6 of the parameter block. */
#define CVE_RD_CH(n) (1 + (n))
#define CVE_WR_CH(n) (4 + (n))

/* Sizes of the address block, in this order. */
enum cve_size_id {
	CVE_SRC_W,
	CVE_SRC_H,
	CVE_DST_W,
	CVE_DST_H,
	CVE_WIN_X,
	CVE_WIN_Y,
	CVE_WIN_W,
	CVE_WIN_H
};

struct cve_addr_block {
	u64 src_addr[CVE_SRC_SLOTS];
	u64 dst_addr[CVE_DST_SLOTS];
	u32 src_stride[CVE_SRC_SLOTS]; /* bytes */
	u32 dst_stride[CVE_DST_SLOTS];
	u16 size[8];
};

/* One command under construction: blocks and the next free plane slots. */
struct cve_cmd_build {
	u32 param[CVE_PARAM_WORDS];
	struct cve_addr_block blk;
	u32 src_slot;
	u32 dst_slot;
};

/* One operator line: register and field [msb:lsb]; its value is the next
 * operator word of the parameter block, positioned as in the register. */
struct cve_op_line {
	u16 reg;
	u8 msb;
	u8 lsb;
};

struct cve_op_prog {
	u32 op;
	const struct cve_op_line *lines;
	u32 nlines;
	u8 double_start;
};

#define CVE_PROG(name, opcode, dbl, ...)                                  \
	static const struct cve_op_line name##_lines[] = { __VA_ARGS__ }; \
	static const struct cve_op_prog name = { .op = (opcode),          \
						 .lines = name##_lines,   \
						 .nlines = ARRAY_SIZE(    \
							 name##_lines),   \
						 .double_start = (dbl) }
#define CVE_PROG_NOLINES(name, opcode, dbl)                      \
	static const struct cve_op_prog name = { .op = (opcode), \
						 .lines = NULL,  \
						 .nlines = 0,    \
						 .double_start = (dbl) }

void cve_build_init(struct cve_cmd_build *b, u32 op, u32 src_type, u32 dst_type,
		    u32 flags);
int fill_src_image(struct cve_cmd_build *b, const CVE_IMAGE_S *img);
int fill_dst_image(struct cve_cmd_build *b, const CVE_IMAGE_S *img);
int fill_src_mem(struct cve_cmd_build *b, u64 phys, u32 stride);
int fill_dst_mem(struct cve_cmd_build *b, u64 phys, u32 stride);
int fill_src_raw(struct cve_cmd_build *b, const CVE_RAW_S *raw);
/*
 * Bytes of one raw line as the engine reads it by the packing mode; 0 for an
 * unknown mode.
 */
u32 cve_raw_line_bytes(const CVE_RAW_S *raw);
/* A memory area must hold every byte the programmed engine reads or writes
 * in it: 0, or 0xA00D8003 with a message. The area forms take a plane slot
 * with the stride after checking stride x lines bytes. */
int cve_mem_covers(const char *name, const CVE_MEM_INFO_S *mem, u64 bytes);
int fill_src_area(struct cve_cmd_build *b, const char *name,
		  const CVE_MEM_INFO_S *mem, u32 stride, u32 lines);
int fill_dst_area(struct cve_cmd_build *b, const char *name,
		  const CVE_MEM_INFO_S *mem, u32 stride, u32 lines);
/* Source and destination sizes; the window is the crop when enabled, else
 * x 0, y 0 and def_w x def_h. */
void cve_set_geometry(struct cve_cmd_build *b, u32 sw, u32 sh, u32 dw, u32 dh,
		      const CVE_CROP_INFO_S *crop, u32 def_w, u32 def_h);
/* The standard geometry: source, first destination (or none), crop. */
void cve_set_sg(struct cve_cmd_build *b, const CVE_IMAGE_S *src,
		const CVE_IMAGE_S *dst, const CVE_CROP_INFO_S *crop);
void cve_common_params_init(struct cve_cmd_build *b);
u32 cve_dst_stride_field(const u32 *param, u32 slot);
void cve_set_dst_stride_field(u32 *param, u32 slot, u32 units);
/*
 * Packs 25 mask bytes: six little-endian words of bytes 0-23, byte 24 separate.
 */
void cve_pack_mask(const s8 *mask, int transposed, u32 *words, u32 *last);
/* Emits every line of the command into slot; returns the line count. */
u32 cve_build_cmd(const struct cve_op_prog *prog, const u32 *param, u8 *slot);
/* Builds the blocks of b into slot (common words, then prog's lines). */
int cve_finish(struct cve_cmd_build *b, const struct cve_op_prog *prog,
	       u8 *slot, u32 *line_num);

/* Operator entries (cve_entry.c). */
long cve_op_entry(unsigned int cmd, void *arg);

#endif
