// SPDX-License-Identifier: GPL-2.0
/*
 * Interface dispatch. The runtime never switches on interface kinds
 * elsewhere: adding an interface is its file and one row here.
 */
#include "aud_intf.h"
#include "loopback.h"
#include "pdm.h"
#include "tdm.h"

static const struct aud_intf_entry aud_intf_builtin[AUD_INTF_KINDS] = {
	[AUD_INTF_NONE] = { "none", NULL, NULL },
	[AUD_INTF_TDM_OUT] = { "cvx_tdm_open", cvx_tdm_open, cvx_tdm_close },
	[AUD_INTF_TDM_IN] = { "cvx_tdm_open", cvx_tdm_open, cvx_tdm_close },
	[AUD_INTF_LOOPBACK] = { "cvx_loopback_open", cvx_loopback_open, NULL },
	[AUD_INTF_PDM] = { "cvx_pdm_open", cvx_pdm_open, NULL },
};

static const struct aud_intf_entry *aud_intf_table[AUD_INTF_KINDS];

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
