// SPDX-License-Identifier: GPL-2.0
/*
 * Audio decoder manager "adec": its entry and exit are in place; the
 * channels, device and bind registration are still to come.
 */
#include "acodec_common.h"

int adec_module_init(void)
{
	acodec_dbg(KMX_ID_ADEC, "kmp adec init\n");
	return 0;
}

void adec_module_exit(void)
{
	acodec_dbg(KMX_ID_ADEC, "kmp adec exit\n");
}
