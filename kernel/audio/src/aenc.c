// SPDX-License-Identifier: GPL-2.0
/*
 * Audio encoder manager "aenc": its entry and exit are in place; the
 * channels, device and bind registration are still to come.
 */
#include "acodec_common.h"

int aenc_module_init(void)
{
	acodec_dbg(KMX_ID_AENC, "kmp aenc init\n");
	return 0;
}

void aenc_module_exit(void)
{
	acodec_dbg(KMX_ID_AENC, "kmp aenc exit\n");
}
