// SPDX-License-Identifier: GPL-2.0
/*
 * Sample formats: width, physical width, byte order, signedness and the
 * silence pattern of each Linux sound format number the audio block knows.
 */
#include "aud_fmt.h"

// Answers questions about a sample format from one constant table, with the format number as the
// row index. Each helper goes through fmt_of, which turns a number outside 0 to 17 into NULL, so
// bad input gives an error rather than a read past the table. Opposite questions such as unsigned
// or big endian negate their counterpart but pass its negative error on. The row order is
// therefore part of the interface and must not change.
const struct cvx_pcm_format_data pcm_formats[AUD_PCM_FORMATS] = {
	/* S8, U8 */
	{ 8, 8, -1, 1, 0, { 0x00 } },
	{ 8, 8, -1, 0, 0, { 0x80 } },
	/* S16_LE, S16_BE, U16_LE, U16_BE */
	{ 16, 16, 1, 1, 0, { 0x00, 0x00 } },
	{ 16, 16, 0, 1, 0, { 0x00, 0x00 } },
	{ 16, 16, 1, 0, 0, { 0x00, 0x80 } },
	{ 16, 16, 0, 0, 0, { 0x80, 0x00 } },
	/* S24_LE, S24_BE, U24_LE, U24_BE in 32-bit words */
	{ 24, 32, 1, 1, 0, { 0x00, 0x00, 0x00, 0x00 } },
	{ 24, 32, 0, 1, 0, { 0x00, 0x00, 0x00, 0x00 } },
	{ 24, 32, 1, 0, 0, { 0x00, 0x00, 0x80, 0x00 } },
	{ 24, 32, 0, 0, 0, { 0x00, 0x80, 0x00, 0x00 } },
	/* S32_LE, S32_BE, U32_LE, U32_BE */
	{ 32, 32, 1, 1, 0, { 0x00, 0x00, 0x00, 0x00 } },
	{ 32, 32, 0, 1, 0, { 0x00, 0x00, 0x00, 0x00 } },
	{ 32, 32, 1, 0, 0, { 0x00, 0x00, 0x00, 0x80 } },
	{ 32, 32, 0, 0, 0, { 0x80, 0x00, 0x00, 0x00 } },
	/* 24 valid bits in the high part of a 32-bit word */
	{ 24, 32, 1, 1, 1, { 0x00, 0x00, 0x00, 0x00 } },
	{ 24, 32, 0, 1, 1, { 0x00, 0x00, 0x00, 0x00 } },
	{ 24, 32, 1, 0, 1, { 0x00, 0x00, 0x80, 0x00 } },
	{ 24, 32, 0, 0, 1, { 0x80, 0x00, 0x00, 0x00 } },
};

static const struct cvx_pcm_format_data *fmt_of(int format)
{
	if (format < 0 || format >= AUD_PCM_FORMATS)
		return NULL;
	return &pcm_formats[format];
}

int cvx_pcm_format_signed(int format)
{
	const struct cvx_pcm_format_data *f = fmt_of(format);

	if (!f || f->signd < 0)
		return -EINVAL;
	return f->signd;
}

int cvx_pcm_format_unsigned(int format)
{
	int val = cvx_pcm_format_signed(format);

	// A plain !val would turn -EINVAL into 0, a valid answer, so errors are returned first.
	return val < 0 ? val : !val;
}

int cvx_pcm_format_linear(int format)
{
	// A yes or no answer: an unknown format gives 0 here, not an error.
	return cvx_pcm_format_signed(format) >= 0;
}

int cvx_pcm_format_little_endian(int format)
{
	const struct cvx_pcm_format_data *f = fmt_of(format);

	if (!f || f->le < 0)
		return -EINVAL;
	return f->le;
}

int cvx_pcm_format_big_endian(int format)
{
	int val = cvx_pcm_format_little_endian(format);

	return val < 0 ? val : !val;
}

int cvx_pcm_format_hi_bf_valid(int format)
{
	const struct cvx_pcm_format_data *f = fmt_of(format);

	return f ? f->hi_bf_valid : -EINVAL;
}

int cvx_pcm_format_lo_bf_valid(int format)
{
	int val = cvx_pcm_format_hi_bf_valid(format);

	return val < 0 ? val : !val;
}

int cvx_pcm_format_width(int format)
{
	const struct cvx_pcm_format_data *f = fmt_of(format);

	return f && f->width ? f->width : -EINVAL;
}

int cvx_pcm_format_physical_width(int format)
{
	const struct cvx_pcm_format_data *f = fmt_of(format);

	return f && f->phys ? f->phys : -EINVAL;
}

// Bytes taken by samples in memory, counted by physical width: 480 samples of S16_LE take 480 * 16
// / 8 = 960 bytes, while S24_LE takes 4 bytes per sample.
int cvx_pcm_format_size(int format, u32 samples)
{
	int phys = cvx_pcm_format_physical_width(format);
	u64 bytes;

	if (phys < 0)
		return phys;
	// The product is formed in 64 bits so that it cannot wrap. 0x20000000 samples of 32 bits make
	// 0x80000000 bytes, one more than an int holds, and give -EINVAL.
	bytes = (u64)samples * (u32)phys / 8;
	return bytes > 0x7FFFFFFF ? -EINVAL : (int)bytes;
}

const u8 *cvx_pcm_format_silence_64(int format)
{
	const struct cvx_pcm_format_data *f = fmt_of(format);

	return f && f->phys ? f->silence : NULL;
}

int cvx_pcm_format_set_silence(int format, void *buf, u32 samples)
{
	const struct cvx_pcm_format_data *f = fmt_of(format);
	u8 *dst = buf;
	u32 bytes, i;

	// Tested before the format, so zero samples succeed even with an unknown format.
	if (!samples)
		return 0;
	if (!f || !f->phys)
		return -EINVAL;
	// Signed silence is all zero bytes, and an 8-bit sample is a single byte, so one repeated byte
	// will do.
	if (f->signd == 1 || f->phys <= 8) {
		osal_memset(dst, f->silence[0],
			    (unsigned long)samples * f->phys / 8);
		return 0;
	}
	switch (f->phys) {
	case 16:
	case 24:
	case 32:
	case 64:
		bytes = f->phys / 8;
		break;
	default:
		aud_err("width=%dbytes doesn't supported\n", f->phys);
		return -1;
	}
	// Wider unsigned formats need their pattern copied sample by sample: U16_LE silence is 00 80,
	// which no single byte can fill.
	for (i = 0; i < samples; i++, dst += bytes)
		osal_memcpy(dst, f->silence, bytes);
	return 0;
}
