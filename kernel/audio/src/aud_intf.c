// SPDX-License-Identifier: GPL-2.0
/*
 * Interface dispatch. The runtime never switches on interface kinds
 * elsewhere: adding an interface is its file and one row here. Interfaces
 * not built into this module answer their open with -ENODEV.
 */
#include "aud_intf.h"
#include "tdm.h"

static int aud_intf_absent_open(struct cvx_runtime *rt, u32 index);

static const struct aud_intf_entry aud_intf_builtin[AUD_INTF_KINDS] = {
	[AUD_INTF_NONE] = { "none", NULL, NULL },
	[AUD_INTF_TDM_OUT] = { "cvx_tdm_open", cvx_tdm_open, cvx_tdm_close },
	[AUD_INTF_TDM_IN] = { "cvx_tdm_open", cvx_tdm_open, cvx_tdm_close },
	[AUD_INTF_LOOPBACK] = { "cvx_loopback_open", aud_intf_absent_open,
				NULL },
	[AUD_INTF_PDM] = { "cvx_pdm_open", aud_intf_absent_open, NULL },
};

static const struct aud_intf_entry *aud_intf_table[AUD_INTF_KINDS];

static int aud_intf_absent_open(struct cvx_runtime *rt, u32 index)
{
	const struct aud_support_device *d = cvx_find_support_device(rt->id);

	aud_err_dir(rt->direction, "%s: interface %u not available\n",
		    aud_intf_builtin[d ? d->kind : AUD_INTF_NONE].name, index);
	return -ENODEV;
}

const struct aud_intf_entry *aud_intf_get(u32 kind)
{
	if (kind >= AUD_INTF_KINDS)
		return NULL;
	return aud_intf_table[kind] ? aud_intf_table[kind]
				    : &aud_intf_builtin[kind];
}

const struct aud_intf_entry *aud_intf_install(u32 kind,
					      const struct aud_intf_entry *e)
{
	const struct aud_intf_entry *old;

	if (kind >= AUD_INTF_KINDS)
		return NULL;
	old = aud_intf_get(kind);
	aud_intf_table[kind] = e;
	return old;
}
