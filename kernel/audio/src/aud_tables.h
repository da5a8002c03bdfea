/*
 * Coefficient tables of the PDM filters, the PDM CIC gains and the effect
 * block. They are data of the build: tools/gen_tables.py writes them.
 */
#ifndef AUD_TABLES_H
#define AUD_TABLES_H

#include "aud_common.h"

#define PDM_LPF2_LEN 33
#define PDM_GAIN_ROWS 49
#define PDM_GAIN_COLS 15

extern const u32 lpf1_mode0[110], lpf1_mode1[87], lpf1_mode2[87],
	lpf1_mode3[65], lpf1_mode4[43], lpf1_mode13[28], lpf1_mode20[1];
extern const u32 lpf3_mode0[147], lpf3_mode1[117], lpf3_mode2[66],
	lpf3_mode3[49], lpf3_mode4[32], lpf3_mode13[162], lpf3_mode20[162];
extern const u32 lpf2_osr25[PDM_LPF2_LEN], lpf2_osr50[PDM_LPF2_LEN],
	lpf2_osr64[PDM_LPF2_LEN], lpf2_osr96[PDM_LPF2_LEN],
	lpf2_osr128[PDM_LPF2_LEN], lpf2_osr192[PDM_LPF2_LEN],
	lpf2_osr256[PDM_LPF2_LEN], lpf2_osr384[PDM_LPF2_LEN];
extern const u32 pdm_gain_table[PDM_GAIN_ROWS][PDM_GAIN_COLS];

extern const u32 DC_CUT_COEFF[5];
extern const u32 EQ_COEFF[200];
extern const u32 CROSSOVER_COEFF[20];
extern const u32 multiband_drc_coeff[30];
extern const u32 fullband_drc_coeff[18];

#endif
