/*
 * Sample-format description table, indexed by the Linux sound format
 * number (0 to 17), and its helpers.
 */
#ifndef AUD_FMT_H
#define AUD_FMT_H

#include "aud_common.h"

#define AUD_PCM_FORMATS 18

struct cvx_pcm_format_data {
	u8 width; /* bits */
	u8 phys; /* physical bits */
	s8 le; /* 1 little endian, 0 big, -1 not applicable */
	s8 signd; /* 1 signed, 0 unsigned, -1 not applicable */
	u8 hi_bf_valid;
	u8 silence[8];
};

extern const struct cvx_pcm_format_data pcm_formats[AUD_PCM_FORMATS];

int cvx_pcm_format_signed(int format);
int cvx_pcm_format_unsigned(int format);
int cvx_pcm_format_linear(int format);
int cvx_pcm_format_little_endian(int format);
int cvx_pcm_format_big_endian(int format);
int cvx_pcm_format_hi_bf_valid(int format);
int cvx_pcm_format_lo_bf_valid(int format);
int cvx_pcm_format_width(int format);
int cvx_pcm_format_physical_width(int format);
int cvx_pcm_format_size(int format, u32 samples);
const u8 *cvx_pcm_format_silence_64(int format);
int cvx_pcm_format_set_silence(int format, void *buf, u32 samples);

#endif
