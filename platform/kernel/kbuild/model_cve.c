// SPDX-License-Identifier: GPL-2.0
/* Vision engine model. */
#include "board.h"

const struct board_model board_cve_model = {};
