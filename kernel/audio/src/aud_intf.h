/*
 * The audio interfaces behind the runtime (TDM output and input, loopback,
 * PDM), reached through one dispatch table by interface kind.
 */
#ifndef AUD_INTF_H
#define AUD_INTF_H

#include "aud_runtime.h"

/*
 * open installs the interface's operation tables and private record in the
 * runtime and registers its DDR FIFO; close undoes what shutdown leaves.
 */
struct aud_intf_entry {
	const char *name;
	int (*open)(struct cvx_runtime *rt, u32 index);
	void (*close)(struct cvx_runtime *rt, u32 index);
};

const struct aud_intf_entry *aud_intf_get(u32 kind);
/* Replaces the entry of a kind (NULL: the built-in one); returns the one
 * it replaced. */
const struct aud_intf_entry *aud_intf_install(u32 kind,
					      const struct aud_intf_entry *e);

#endif
