// SPDX-License-Identifier: GPL-2.0
/*
 * Command building shared by every operator: plane slots by image type, the
 * common geometry, the conversion of the address block into parameter words
 * 7-30 and the builder that turns a parameter block into command lines.
 */
#include "cve_cmd.h"

/* Common lines 0-30: register and field of each parameter word. */
static const struct cve_op_line cve_common_lines[CVE_OP_WORD] = {
	{ 0x408, 31, 0 }, { 0x360, 2, 0 },  { 0x380, 2, 0 },   { 0x3A0, 2, 0 },
	{ 0x300, 2, 0 },  { 0x320, 2, 0 },  { 0x340, 2, 0 },   { 0x40C, 31, 0 },
	{ 0x410, 31, 0 }, { 0x414, 31, 0 }, { 0x418, 31, 0 },  { 0x41C, 31, 0 },
	{ 0x420, 31, 0 }, { 0x424, 31, 0 }, { 0x428, 31, 0 },  { 0x42C, 31, 0 },
	{ 0x430, 31, 0 }, { 0x434, 31, 0 }, { 0x438, 31, 0 },  { 0x43C, 31, 0 },
	{ 0x440, 31, 0 }, { 0x444, 31, 0 }, { 0x448, 31, 0 },  { 0x44C, 31, 0 },
	{ 0x450, 31, 0 }, { 0x454, 31, 0 }, { 0x458, 28, 16 }, { 0x45C, 31, 0 },
	{ 0x460, 31, 0 }, { 0x464, 31, 0 }, { 0x468, 31, 0 },
};

// Clears the whole build first, so both slot counters start at 0 and any plane slot that is never
// filled goes out as address 0 and stride 0. Word 0 then packs op in bits 31:24, source type in
// 20:16, destination type in 12:8 and flags in 7:0: op 1 with types 0 and 8 and no flags gives
// 0x01000800.
void cve_build_init(struct cve_cmd_build *b, u32 op, u32 src_type, u32 dst_type,
		    u32 flags)
{
	osal_memset(b, 0, sizeof(*b));
	b->param[0] = (op << 24) | ((src_type & 0x1F) << 16) |
		      ((dst_type & 0x1F) << 8) | (flags & 0xFF);
}

/* Slots an image takes and the bytes per element of its strides. */
static u32 cve_image_slots(u32 type, u32 *bytes)
{
	*bytes = 1;
	switch (type) {
	case CVE_IMAGE_TYPE_U8C1:
	case CVE_IMAGE_TYPE_S8C1:
		return 1;
	// Semi-planar YUV has a luma plane and one interleaved chroma plane, hence two slots; the
	// planar forms below need three.
	case CVE_IMAGE_TYPE_YUV420SP:
	case CVE_IMAGE_TYPE_YUV422SP:
	case CVE_IMAGE_TYPE_S8C2_PLANAR:
	case CVE_IMAGE_TYPE_YUV420SP_EXT:
	case CVE_IMAGE_TYPE_YUV422SP_EXT:
		return 2;
	case CVE_IMAGE_TYPE_YUV420P:
	case CVE_IMAGE_TYPE_YUV422P:
	case CVE_IMAGE_TYPE_U8C3_PLANAR:
		return 3;
	// Interleaved and wide elements stay in one plane. Only the stride factor grows, because the
	// descriptor counts strides in elements.
	case CVE_IMAGE_TYPE_S8C2_PACKAGE:
	case CVE_IMAGE_TYPE_S16C1:
	case CVE_IMAGE_TYPE_U16C1:
		*bytes = 2;
		return 1;
	case CVE_IMAGE_TYPE_U8C3_PACKAGE:
		*bytes = 3;
		return 1;
	case CVE_IMAGE_TYPE_S32C1:
	case CVE_IMAGE_TYPE_U32C1:
		*bytes = 4;
		return 1;
	case CVE_IMAGE_TYPE_S64C1:
	case CVE_IMAGE_TYPE_U64C1:
		*bytes = 8;
		return 1;
	// An unlisted type takes no slot: fill_image then stores nothing and still returns 0.
	default:
		return 0;
	}
}

// Appends the planes of an image at the next free slots and turns element strides into bytes, so
// an S16C1 stride of 640 is stored as 1280.
static int fill_image(u64 *addr, u32 *stride, u32 *slot, u32 max,
		      const CVE_IMAGE_S *img)
{
	u32 bytes, n = cve_image_slots(img->enType, &bytes), i;

	// Tested before the first write, so a refused image leaves the slots and the counter as they
	// were. With 5 slots and 4 taken, a two-plane image is refused.
	if (*slot + n > max)
		return CVE_ERR_FULL;
	for (i = 0; i < n; i++) {
		addr[*slot + i] = img->u64PhyAddr[i];
		stride[*slot + i] = img->u32Stride[i] * bytes;
	}
	*slot += n;
	return 0;
}

// Slots are handed out in call order, and images and memory areas share one counter per direction.
// Reordering the fill calls of an operator therefore moves its planes to other registers.
int fill_src_image(struct cve_cmd_build *b, const CVE_IMAGE_S *img)
{
	return fill_image(b->blk.src_addr, b->blk.src_stride, &b->src_slot,
			  CVE_SRC_SLOTS, img);
}

int fill_dst_image(struct cve_cmd_build *b, const CVE_IMAGE_S *img)
{
	return fill_image(b->blk.dst_addr, b->blk.dst_stride, &b->dst_slot,
			  CVE_DST_SLOTS, img);
}

// Takes one slot with a stride already in bytes; unlike an image stride, it is not scaled.
int fill_src_mem(struct cve_cmd_build *b, u64 phys, u32 stride)
{
	if (b->src_slot >= CVE_SRC_SLOTS)
		return CVE_ERR_FULL;
	b->blk.src_addr[b->src_slot] = phys;
	b->blk.src_stride[b->src_slot++] = stride;
	return 0;
}

int fill_dst_mem(struct cve_cmd_build *b, u64 phys, u32 stride)
{
	if (b->dst_slot >= CVE_DST_SLOTS)
		return CVE_ERR_FULL;
	b->blk.dst_addr[b->dst_slot] = phys;
	b->blk.dst_stride[b->dst_slot++] = stride;
	return 0;
}

// Modes 3 and 4 pack pixels into 5/4 and 3/2 bytes, round up to a whole byte and then to a
// multiple of 16. A stride of 642 gives 803, then 816 in mode 3, and 963, then 976 in mode 4.
u32 cve_raw_line_bytes(const CVE_RAW_S *raw)
{
	u32 s = raw->u32Stride;

	switch (raw->enMode) {
	case 0:
	case 1:
	case 2:
		return s;
	case 3:
		return (((s * 5 + 3) >> 2) + 15) & ~15u;
	case 4:
		return (((s * 3 + 1) >> 1) + 15) & ~15u;
	case 5:
		return s * 2;
	default:
		return 0;
	}
}

// A line size of 0 takes no slot and still returns 0, so the next source lands in the slot this
// one would have had.
int fill_src_raw(struct cve_cmd_build *b, const CVE_RAW_S *raw)
{
	u32 bytes = cve_raw_line_bytes(raw);

	return bytes ? fill_src_mem(b, raw->u64PhyAddr, bytes) : 0;
}

int cve_mem_covers(const char *name, const CVE_MEM_INFO_S *mem, u64 bytes)
{
	if (mem->u32Size < bytes) {
		cve_err("%s->u32Size=%u, the engine touches %llu bytes\n", name,
			mem->u32Size, (unsigned long long)bytes);
		return CVE_ERR_INVALID;
	}
	return 0;
}

// The product is formed in 64 bits: 0x10000 x 0x10000 would wrap to 0 in 32 bits and pass the size
// check. The slot is taken only after the area proved large enough.
int fill_src_area(struct cve_cmd_build *b, const char *name,
		  const CVE_MEM_INFO_S *mem, u32 stride, u32 lines)
{
	int ret = cve_mem_covers(name, mem, (u64)stride * lines);

	return ret ? ret : fill_src_mem(b, mem->u64PhyAddr, stride);
}

int fill_dst_area(struct cve_cmd_build *b, const char *name,
		  const CVE_MEM_INFO_S *mem, u32 stride, u32 lines)
{
	int ret = cve_mem_covers(name, mem, (u64)stride * lines);

	return ret ? ret : fill_dst_mem(b, mem->u64PhyAddr, stride);
}

// Sizes are cut to 16 bits here and to 14 bits when packed. The crop may be NULL, and its values
// are copied without comparing them with the source size.
void cve_set_geometry(struct cve_cmd_build *b, u32 sw, u32 sh, u32 dw, u32 dh,
		      const CVE_CROP_INFO_S *crop, u32 def_w, u32 def_h)
{
	u16 *sz = b->blk.size;

	sz[CVE_SRC_W] = (u16)sw;
	sz[CVE_SRC_H] = (u16)sh;
	sz[CVE_DST_W] = (u16)dw;
	sz[CVE_DST_H] = (u16)dh;
	if (crop && crop->bEnable == KMP_TRUE) {
		sz[CVE_WIN_X] = crop->u16X;
		sz[CVE_WIN_Y] = crop->u16Y;
		sz[CVE_WIN_W] = crop->u16Width;
		sz[CVE_WIN_H] = crop->u16Height;
	} else {
		sz[CVE_WIN_X] = 0;
		sz[CVE_WIN_Y] = 0;
		sz[CVE_WIN_W] = (u16)def_w;
		sz[CVE_WIN_H] = (u16)def_h;
	}
}

void cve_set_sg(struct cve_cmd_build *b, const CVE_IMAGE_S *src,
		const CVE_IMAGE_S *dst, const CVE_CROP_INFO_S *crop)
{
	cve_set_geometry(b, src->u32Width, src->u32Height,
			 dst ? dst->u32Width : 0, dst ? dst->u32Height : 0,
			 crop, src->u32Width, src->u32Height);
}

// Puts two fields in the upper and lower half of a word, each cut to the given width: 0x50 and
// 0x50 at 13 bits give 0x00500050.
static u32 cve_pair(u32 hi, u32 lo, u32 bits)
{
	u32 mask = (1u << bits) - 1;

	return ((hi & mask) << 16) | (lo & mask);
}

// Addresses and strides are programmed in units of 16 bytes, so their low four bits are lost; a
// stride of 1280 becomes 80. Words 7-30 are rewritten on each call, so a stride changed with
// cve_set_dst_stride_field lasts only when changed afterwards.
void cve_common_params_init(struct cve_cmd_build *b)
{
	const struct cve_addr_block *blk = &b->blk;
	u32 *p = b->param;
	u32 i;

	for (i = 0; i < CVE_SRC_SLOTS; i++)
		p[7 + i] = (u32)blk->src_addr[i] >> 4;
	for (i = 0; i < CVE_DST_SLOTS; i++)
		p[15 + i] = (u32)blk->dst_addr[i] >> 4;
	for (i = 0; i < CVE_SRC_SLOTS / 2; i++)
		p[20 + i] = cve_pair(blk->src_stride[2 * i] >> 4,
				     blk->src_stride[2 * i + 1] >> 4, 13);
	p[24] = cve_pair(blk->dst_stride[0] >> 4, blk->dst_stride[1] >> 4, 13);
	p[25] = cve_pair(blk->dst_stride[2] >> 4, blk->dst_stride[3] >> 4, 13);
	p[26] = cve_pair(blk->dst_stride[4] >> 4, 0, 13);
	p[27] = cve_pair(blk->size[CVE_SRC_W], blk->size[CVE_SRC_H], 14);
	p[28] = cve_pair(blk->size[CVE_DST_W], blk->size[CVE_DST_H], 14);
	p[29] = cve_pair(blk->size[CVE_WIN_X], blk->size[CVE_WIN_Y], 14);
	p[30] = cve_pair(blk->size[CVE_WIN_W], blk->size[CVE_WIN_H], 14);
}

// Even slots sit in the upper half of a word and odd slots in the lower: slot 3 is the low half of
// word 25.
u32 cve_dst_stride_field(const u32 *param, u32 slot)
{
	u32 w = param[24 + slot / 2];

	return slot & 1 ? w & 0x1FFF : (w >> 16) & 0x1FFF;
}

void cve_set_dst_stride_field(u32 *param, u32 slot, u32 units)
{
	u32 *w = &param[24 + slot / 2];

	if (slot & 1)
		*w = (*w & ~0x1FFFu) | (units & 0x1FFF);
	else
		*w = (*w & ~(0x1FFFu << 16)) | ((units & 0x1FFF) << 16);
}

// Transposing swaps rows and columns of the 5x5 mask, so output byte 1 comes from mask[5]. The
// cast to u8 keeps a negative coefficient from spreading its sign into neighbouring bytes: -1 is
// packed as 0xFF.
void cve_pack_mask(const s8 *mask, int transposed, u32 *words, u32 *last)
{
	u8 bytes[25];
	u32 i;

	for (i = 0; i < 25; i++)
		bytes[i] =
			(u8)(transposed ? mask[(i % 5) * 5 + i / 5] : mask[i]);
	for (i = 0; i < 6; i++)
		words[i] = bytes[4 * i] | (u32)bytes[4 * i + 1] << 8 |
			   (u32)bytes[4 * i + 2] << 16 |
			   (u32)bytes[4 * i + 3] << 24;
	*last = bytes[24];
}

static u8 *cve_emit(u8 *at, u32 value, u32 desc)
{
	u32 words[2] = { value, desc };

	osal_memcpy(at, words, sizeof(words));
	return at + 8;
}

// The tag starts at bit 22, the register's word index at bit 10, msb at bit 5 and lsb at bit 0.
// Tag 1 with register 0x408 and field [31:0] gives 0x00440BE0.
static u32 cve_line_desc(u32 tag, const struct cve_op_line *l)
{
	return (tag << 22) | ((u32)(l->reg >> 2) << 10) | ((u32)l->msb << 5) |
	       l->lsb;
}

// Moves the field down to bit 0, so 0x00500000 with field [28:16] yields 0x50. A full 32-bit field
// skips the mask because shifting by 32 is undefined in C.
static u32 cve_field_value(u32 word, const struct cve_op_line *l)
{
	u32 width = (u32)l->msb - l->lsb + 1;

	word >>= l->lsb;
	return width >= 32 ? word : word & ((1u << width) - 1);
}

u32 cve_build_cmd(const struct cve_op_prog *prog, const u32 *param, u8 *slot)
{
	static const struct cve_op_line start = { CVE_REG_START, 0, 0 };
	u8 *at = slot;
	u32 i;

	// Both limits hold before anything is written: operator words must fit the 64-word block,
	// which allows 33 lines, and the slot needs room for up to 4 closing lines.
	OSAL_BUG_ON(CVE_OP_WORD + prog->nlines > CVE_PARAM_WORDS);
	OSAL_BUG_ON(CVE_OP_WORD + prog->nlines + 4 > CVE_MAX_LINES);
	for (i = 0; i < CVE_OP_WORD; i++)
		at = cve_emit(at,
			      cve_field_value(param[i], &cve_common_lines[i]),
			      cve_line_desc(prog->op, &cve_common_lines[i]));
	for (i = 0; i < prog->nlines; i++)
		at = cve_emit(at,
			      cve_field_value(param[CVE_OP_WORD + i],
					      &prog->lines[i]),
			      cve_line_desc(prog->op, &prog->lines[i]));
	// The start bit is written 0 and then 1 after all parameter lines, and the end line closes the
	// command. Without operator lines or a double start the total is 31 + 3 = 34 lines.
	at = cve_emit(at, 0, cve_line_desc(prog->op, &start));
	at = cve_emit(at, 1, cve_line_desc(prog->op, &start));
	if (prog->double_start)
		at = cve_emit(at, 1, cve_line_desc(prog->op, &start));
	at = cve_emit(at, 0, CVE_END_DESC);
	return (u32)(at - slot) / 8;
}

// The address block must be complete by now, since its words are derived here just before the
// lines are emitted.
int cve_finish(struct cve_cmd_build *b, const struct cve_op_prog *prog,
	       u8 *slot, u32 *line_num)
{
	cve_common_params_init(b);
	*line_num = cve_build_cmd(prog, b->param, slot);
	return 0;
}
