/*
 * The internal codec behind TDM 0.
 */
#ifndef AUD_ACODEC_H
#define AUD_ACODEC_H

#include "aud_common.h"

int cvx_acodec_enable(u32 tdm_index, u32 mclk_index, int capture);

#endif
