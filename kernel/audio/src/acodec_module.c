// SPDX-License-Identifier: GPL-2.0
/*
 * kmx_acodec module entry: the audio input, encoder, output and decoder
 * channel managers, brought up and taken down in their orders.
 */
#include "acodec_common.h"

/* A manager that fails to come up leaves the others running. */
static int __init acodec_init(void)
{
	ai_module_init();
	aenc_module_init();
	ao_module_init();
	adec_module_init();
	osal_printk("kmx acodec init ok!\n");
	return 0;
}

static void __exit acodec_exit(void)
{
	aenc_module_exit();
	ai_module_exit();
	ao_module_exit();
	adec_module_exit();
	osal_printk("kmx acodec exit ok!\n");
}

module_init(acodec_init);
module_exit(acodec_exit);

MODULE_LICENSE("GPL");
MODULE_VERSION("1.0");
MODULE_DESCRIPTION(
	"kmx_acodec: audio input, encoder, output and decoder channel managers");
MODULE_SOFTDEP("pre: kmx_zubi linux_osal kmx_log");
