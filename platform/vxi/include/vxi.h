/* Media platform library: every family. */
#ifndef VXI_H
#define VXI_H

#include "vxi_type.h"
#include "vxi_sys.h"
#include "vxi_vi.h"
#include "vxi_isp.h"
#include "vxi_ppu.h"
#include "vxi_venc.h"
#include "vxi_rgn.h"
#include "vxi_vo.h"
#include "vxi_ge2d.h"
#include "vxi_cve.h"
#include "vxi_audio.h"

#endif
