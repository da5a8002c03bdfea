// Carries changed values back into the kept source lines.
#pragma once

#include "dts_records.h"

// Rewrites the texts of node's values that differ from its snapshot: 0, or -1
// when the node has no snapshot or an old text cannot be found in its line.
int save_change(analyze_dts &ctx, dts_node *node);
