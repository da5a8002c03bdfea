// Entries of the web API categories until they are built: each category follows the handler pattern with no operation.
#include "ipc_dbg_log.h"
#include "ipc_isapi.h"
#include "ipc_webserver.h"

#define ISAPI_PENDING(fn)                          \
    extern "C" int fn(Webs *wp, char *pszCmd) {    \
        return ISAPI_NoOperation(wp, pszCmd, #fn); \
    }

ISAPI_PENDING(app_webs_facealgorithm_trans)
ISAPI_PENDING(app_webs_humanalgorithm_trans)
ISAPI_PENDING(app_webs_caralgorithm_trans)
ISAPI_PENDING(app_webs_petalgorithm_trans)
ISAPI_PENDING(app_webs_firealgorithm_trans)
ISAPI_PENDING(app_webs_cigarettealgorithm_trans)
ISAPI_PENDING(app_webs_ebikealgorithm_trans)
ISAPI_PENDING(app_webs_handalgorithm_trans)
ISAPI_PENDING(app_webs_motionalgorithm_trans)
ISAPI_PENDING(app_webs_headalgorithm_trans)
ISAPI_PENDING(app_webs_mousealgorithm_trans)
ISAPI_PENDING(app_webs_posealgorithm_trans)
ISAPI_PENDING(app_webs_throwalgorithm_trans)
ISAPI_PENDING(app_webs_cva_trans)
