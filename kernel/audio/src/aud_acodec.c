// SPDX-License-Identifier: GPL-2.0
/*
 * Internal codec. Its set-up is not built into this module yet: the entry
 * that pre-initialisation and the TDM routing call only reports itself.
 */
#include "aud_acodec.h"

int cvx_acodec_enable(u32 tdm_index, u32 mclk_index, int capture)
{
	aud_info("%s: tdm %u mclk %u %s\n", __func__, tdm_index, mclk_index,
		 capture ? "capture" : "playback");
	return 0;
}
