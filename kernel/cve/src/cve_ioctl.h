/*
 * The argument records of the "cve" device, one per ioctl, and the command
 * codes. They are the contract with the user library: field order, widths,
 * offsets and sizes are fixed (asserted below).
 */
#ifndef CVE_IOCTL_H
#define CVE_IOCTL_H

#include "kmx_compat.h"

#define CVE_IOC_TYPE 'F'
/* Same layout as the Linux _IOWR encoding: both direction bits, payload size from bit 16, type
   from bit 8 and number from bit 0. The dma code, with 112 bytes and number 0, is 0xC0704600. The
   size field has 14 bits, so a record must stay below 16384 bytes. */
#define CVE_IOC(nr, size)                                               \
	(0xC0000000u | ((u32)(size) << 16) | ((u32)CVE_IOC_TYPE << 8) | \
	 (u32)(nr))

/* The values are shared with user space and go into five-bit fields of parameter word 0, so they
   must keep their numbers and stay below 32. A new type also needs a case in cve_image_slots. */
typedef enum {
	CVE_IMAGE_TYPE_U8C1 = 0,
	CVE_IMAGE_TYPE_S8C1 = 1,
	CVE_IMAGE_TYPE_YUV420SP = 2,
	CVE_IMAGE_TYPE_YUV422SP = 3,
	CVE_IMAGE_TYPE_YUV420P = 4,
	CVE_IMAGE_TYPE_YUV422P = 5,
	CVE_IMAGE_TYPE_S8C2_PACKAGE = 6,
	CVE_IMAGE_TYPE_S8C2_PLANAR = 7,
	CVE_IMAGE_TYPE_S16C1 = 8,
	CVE_IMAGE_TYPE_U16C1 = 9,
	CVE_IMAGE_TYPE_U8C3_PACKAGE = 10,
	CVE_IMAGE_TYPE_U8C3_PLANAR = 11,
	CVE_IMAGE_TYPE_S32C1 = 12,
	CVE_IMAGE_TYPE_U32C1 = 13,
	CVE_IMAGE_TYPE_S64C1 = 14,
	CVE_IMAGE_TYPE_U64C1 = 15,
	CVE_IMAGE_TYPE_YUV420SP_EXT = 16,
	CVE_IMAGE_TYPE_YUV422SP_EXT = 17,
	/* One past the last valid type, currently 18. */
	CVE_IMAGE_TYPE_BUTT
} CVE_IMAGE_TYPE_E;

typedef enum {
	CVE_GMM_DOWN_SCALE_MODE_NONE = 0,
	CVE_GMM_DOWN_SCALE_MODE_2X2 = 1,
	CVE_GMM_DOWN_SCALE_MODE_4X4 = 2,
} CVE_GMM_DOWN_SCALE_MODE_E;

/* Up to three planes; how many entries are used follows from enType. A single-plane image uses
   index 0 only. */
typedef struct {
	/* These addresses are what fill_image programs into the engine, in units of 16 bytes. */
	u64 u64PhyAddr[3];
	u64 u64VirAddr[3];
	/* Counted in elements, not bytes: a U16C1 image with stride 640 occupies 1280 bytes per line. */
	u32 u32Stride[3];
	u32 u32Width;
	u32 u32Height;
	/* Held as u32 rather than the enum type, because the width of an enum is the compiler's choice
	   and this layout is fixed. */
	u32 enType;
} CVE_IMAGE_S;

/* A plain memory area without lines or stride. Where a stride is needed, the fill code supplies it
   and checks stride x lines against u32Size. */
typedef struct {
	u64 u64PhyAddr;
	u64 u64VirAddr;
	u32 u32Size;
	/* Brings the record to 24 bytes explicitly, so arrays and following members keep their 8-byte
	   alignment without hidden padding. */
	u32 reserved;
} CVE_MEM_INFO_S;

typedef struct {
	u64 u64PhyAddr;
	u64 u64VirAddr;
	u32 u32Stride;
	u32 u32Width;
	u32 u32Height;
	u32 reserved;
} CVE_DATA_S;

/* Same 32 bytes as CVE_DATA_S, with the packing mode in the last word. */
typedef struct {
	u64 u64PhyAddr;
	u64 u64VirAddr;
	/* Converted to bytes by cve_raw_line_bytes according to enMode, so it is not a byte stride in
	   the packed and two-byte modes. */
	u32 u32Stride;
	u32 u32Width;
	u32 u32Height;
	/* Modes 0 to 5 are known to cve_raw_line_bytes; for another value it returns 0 and
	   fill_src_raw takes no slot. */
	u32 enMode;
} CVE_RAW_S;

/* The crop window leads nearly every control record. Its 12 bytes put a following 32-bit mode at
   offset 12 of the record. */
typedef struct {
	/* The window counts only when this equals KMP_TRUE; any other value selects the default window
	   in cve_set_geometry. */
	u32 bEnable;
	u16 u16X;
	u16 u16Y;
	u16 u16Width;
	u16 u16Height;
} CVE_CROP_INFO_S;

/* Like the crop window but without an enable word, so 8 bytes each; a payload carries a fixed
   array of them. */
typedef struct {
	u16 u16X;
	u16 u16Y;
	u16 u16Width;
	u16 u16Height;
} CVE_LUMA_RECT_S;

/* ---------------- control records ---------------- */

typedef struct {
	CVE_CROP_INFO_S stCrop;
	u32 enMode;
	/* Lands on offset 16, after the 12-byte crop and the 4-byte mode, so its 8-byte alignment
	   costs no padding. */
	u64 u64Val;
	u8 u8HorSegSize;
	u8 u8ElemSize;
	u8 u8VerSegRows;
	u8 reserved[5];
} CVE_DMA_CTRL_S;

typedef struct {
	CVE_CROP_INFO_S stCrop;
	u32 enMode;
	/* Number of rectangles to process. cve_luma_stat builds one command part for each, reading
	   entries 0 to n-1, and the array has CVE_LUMA_RECT_MAX entries. */
	u8 u8MaxLumaRect;
	u8 reserved[3];
} CVE_LUMA_STAT_ARRAY_CTRL_S;

typedef struct {
	CVE_CROP_INFO_S stCrop;
	/* A 5x5 mask of signed bytes. With 12 bytes of crop in front, u8Norm follows at 37 and two
	   reserved bytes round the record up to 40. */
	s8 as8Mask[25];
	u8 u8Norm;
	u8 reserved[2];
} CVE_FILTER_CTRL_S;

typedef struct {
	CVE_CROP_INFO_S stCrop;
	u32 enMode;
} CVE_CSC_CTRL_S;

typedef struct {
	CVE_CROP_INFO_S stCrop;
	u32 enMode;
	/* The mode word shifts the mask to offset 16 here, against 12 in CVE_FILTER_CTRL_S, so the two
	   records are not interchangeable. */
	s8 as8Mask[25];
	u8 u8Norm;
	u8 reserved[2];
} CVE_FILTER_AND_CSC_CTRL_S;

typedef struct {
	CVE_CROP_INFO_S stCrop;
	u32 enOutCtrl;
	s8 as8Mask[25];
	u8 reserved[3];
} CVE_SOBEL_CTRL_S;

typedef struct {
	CVE_CROP_INFO_S stCrop;
	u32 enOutCtrl;
	u16 u16Param;
	/* Starts at offset 18, directly after the 16-bit parameter; byte members need no alignment, so
	   no gap arises. */
	s8 as8Mask[25];
	u8 reserved;
} CVE_MAG_AND_ANG_CTRL_S;

typedef struct {
	CVE_CROP_INFO_S stCrop;
	u32 enOutputMode;
	u32 enDownScaleMode;
	/* Being a u16 at offset 20, it leaves u8Param at 22 and a total of 24 bytes. */
	u16 u8q4DistThr; /* 16 bits wide despite its name */
	u8 u8Param;
	u8 reserved;
} CVE_MATCH_BG_MODEL_CTRL_S;

typedef struct {
	CVE_CROP_INFO_S stCrop;
	/* Unsigned, unlike the signed masks of the filter records. */
	u8 au8Mask[25];
	u8 reserved[3];
} CVE_DILATE_CTRL_S;
/* Erode shares the dilate record; a field changed for one changes both payloads. */
typedef CVE_DILATE_CTRL_S CVE_ERODE_CTRL_S;

typedef struct {
	CVE_CROP_INFO_S stCrop;
	u32 enMode;
	/* The 8-bit thresholds leave three reserved bytes at the end; the 16-bit variants below use
	   wider thresholds and one reserved byte, and all three records come to 24 bytes. */
	u8 u8LowThr;
	u8 u8HighThr;
	u8 au8Param[3];
	u8 reserved[3];
} CVE_THRESH_CTRL_S;

typedef struct {
	CVE_CROP_INFO_S stCrop;
	u32 enMode;
	s16 s16LowThr;
	s16 s16HighThr;
	u8 au8Param[3];
	u8 reserved;
} CVE_THRESH_S16_CTRL_S;

typedef struct {
	CVE_CROP_INFO_S stCrop;
	u32 enMode;
	u16 u16LowThr;
	u16 u16HighThr;
	u8 au8Param[3];
	u8 reserved;
} CVE_THRESH_U16_CTRL_S;

typedef struct {
	CVE_CROP_INFO_S stCrop;
	u32 enMode;
	u16 u16Param;
	u8 reserved[2];
} CVE_ALU_SUB_CTRL_S;

typedef struct {
	CVE_CROP_INFO_S stCrop;
	u16 u0q16X;
	u16 u0q16Y;
} CVE_ALU_ADD_CTRL_S;

typedef struct {
	CVE_CROP_INFO_S stCrop;
} CVE_ALU_LOGIC_CTRL_S;
/* The histogram needs the crop window only, so it reuses the logic record. */
typedef CVE_ALU_LOGIC_CTRL_S CVE_HIST_CTRL_S;

typedef struct {
	CVE_CROP_INFO_S stCrop;
	u32 enOutCtrl;
} CVE_INTEG_CTRL_S;

typedef struct {
	CVE_CROP_INFO_S stCrop;
	u32 enMode;
	u16 u16Param;
	u8 u8Param;
	u8 reserved;
} CVE_16BIT_TO_8BIT_CTRL_S;

typedef struct {
	/* For the map operator, which uses this record under another name, the word at this place is
	   read as the sub-operation. */
	CVE_CROP_INFO_S stCrop;
	u32 enMode;
} CVE_ORD_STAT_FILTER_CTRL_S;
typedef CVE_ORD_STAT_FILTER_CTRL_S CVE_MAP_CTRL_S;

typedef struct {
	CVE_CROP_INFO_S stCrop;
	/* Fills offsets 12 to 15 so that stMem, which begins with a 64-bit address, starts at 16 on
	   every ABI. */
	u8 reserved[4];
	CVE_MEM_INFO_S stMem;
} CVE_EQUALIZE_HIST_CTRL_S;

typedef struct {
	CVE_CROP_INFO_S stCrop;
	u32 enMode;
	u8 au8Param[2];
	u8 reserved[2];
} CVE_NCC_CTRL_S;

typedef struct {
	CVE_CROP_INFO_S stCrop;
	u32 enInputDataMode;
} CVE_CCL_CTRL_S;

typedef struct {
	CVE_CROP_INFO_S stCrop;
	u32 enOutputMode;
	u32 enSnsFactorMode;
	u32 enDurationUpdateFactorMode;
	u32 enDownScaleMode;
	u32 enOutputDataMode;
	/* Six 16-bit values at offsets 32 to 43, after the crop and five mode words; u8ModelNum
	   follows at 44. */
	u16 au16Param[6];
	u8 u8ModelNum;
	/* Keeps the next 16-bit field on the even offset 46, which in turn puts enFastLearn on 48. */
	u8 reserved;
	u16 u3q7SigmaScale;
	u32 enFastLearn;
} CVE_GMM_CTRL_S;

typedef struct {
	CVE_CROP_INFO_S stCrop;
	/* Same role as the reserved word in the equalize record: it aligns stMem to offset 16. */
	u8 reserved0[4];
	CVE_MEM_INFO_S stMem;
	u32 bGauss;
	u16 au16Param[2];
	s8 as8Mask[25];
	/* The mask ends at 73 and these seven bytes fill the record to 80, a multiple of the 8-byte
	   alignment stMem imposes. */
	u8 reserved1[7];
} CVE_CANNY_HYS_EDGE_CTRL_S;

typedef struct {
	CVE_CROP_INFO_S stCrop;
	u32 enMode;
	u8 u8Param;
	u8 reserved[3];
} CVE_LBP_CTRL_S;

typedef struct {
	CVE_CROP_INFO_S stCrop;
	u32 enOutCtrl;
	s8 as8Mask[25];
	u8 u8Norm;
	u8 reserved[2];
} CVE_NORM_GRAD_CTRL_S;

typedef struct {
	CVE_CROP_INFO_S stCrop;
	/* One byte at offset 12, with the reserved bytes completing a 16-byte record. */
	u8 u8MaxLevel;
	u8 reserved[3];
} CVE_BUILD_LK_OPTICAL_FLOW_PYR_CTRL_S;

typedef struct {
	CVE_CROP_INFO_S stCrop;
	u32 enOutMode;
	u32 bUseInitFlow;
	/* The 16-bit count at offset 20 and the four single bytes after it bring u8Param to 24, as
	   asserted below. */
	u16 u16PtsNum;
	u8 u8MaxLevel;
	u8 u8IterCnt;
	u8 u8Param;
	u8 reserved[3];
} CVE_LK_OPTICAL_FLOW_PYR_CTRL_S;

typedef struct {
	CVE_CROP_INFO_S stCrop;
	u32 enOutputDataMode;
	/* No filler is needed here, since the crop and the mode word already end at offset 16. */
	CVE_MEM_INFO_S stMem;
} CVE_ST_CANDI_CORNER_CTRL_S;

typedef struct {
	CVE_CROP_INFO_S stCrop;
	u32 enMode;
	u16 u16Param;
	u8 au8Param[2];
} CVE_SAD_CTRL_S;
/* The gradient foreground operator uses the same fields in the same places. */
typedef CVE_SAD_CTRL_S CVE_GRAD_FG_CTRL_S;

typedef struct {
	CVE_CROP_INFO_S stCrop;
	u32 enDownScaleMode;
	u16 au16Param[4];
} CVE_UPDATE_BG_MODEL_CTRL_S;

typedef struct {
	/* The one operator control record that begins without a crop window, so code that assumes a
	   leading CVE_CROP_INFO_S must not be given it. */
	u32 enRawMode;
	u32 enFpnMode;
	u32 bRawShift;
	u32 bBypass;
	u32 bSpa1En;
	u32 bSpa2En;
	s32 as32PCoef[5];
	s16 as16TCoef1[4];
	/* The four histogram bounds occupy offsets 52 to 59, after six words, five 32-bit and four
	   16-bit coefficients. */
	u16 u16HistXstart;
	u16 u16HistYstart;
	u16 u16HistXend;
	u16 u16HistYend;
	u16 u16Q1HighThr;
	u16 u16Q23HighThr;
	u16 u16IRHighThr;
	u16 u16IRLowThr;
	u16 au16Param[2];
	/* At offset 72; three parameter bytes complete the 76-byte record. */
	u8 u8SpaNorm;
	u8 au8Param[3];
} CVE_TOF_CTRL_S;

/* ---------------- payloads ---------------- */

#define CVE_ARG_HEAD   \
	s32 CveHandle; \
	u32 reserved_head

/* One source and one destination image, then the control record. */
#define CVE_IMG2IMG_ARG(name, ctrl)     \
	typedef struct {                \
		CVE_ARG_HEAD;           \
		CVE_IMAGE_S stSrcImage; \
		CVE_IMAGE_S stDstImage; \
		ctrl stCtrl;            \
		u32 bInstant;           \
	} name

/* In all of these the control record starts at 8 + 72 + 72 = 152. For the filter, bInstant follows
   the 40-byte control at 192, and tail padding to the 8-byte alignment gives 200. */
CVE_IMG2IMG_ARG(CVE_FILTER_ARG_S, CVE_FILTER_CTRL_S);
CVE_IMG2IMG_ARG(CVE_CSC_ARG_S, CVE_CSC_CTRL_S);
CVE_IMG2IMG_ARG(CVE_FILTER_AND_CSC_ARG_S, CVE_FILTER_AND_CSC_CTRL_S);
CVE_IMG2IMG_ARG(CVE_DILATE_ARG_S, CVE_DILATE_CTRL_S);
CVE_IMG2IMG_ARG(CVE_ERODE_ARG_S, CVE_ERODE_CTRL_S);
CVE_IMG2IMG_ARG(CVE_THRESH_ARG_S, CVE_THRESH_CTRL_S);
CVE_IMG2IMG_ARG(CVE_INTEG_ARG_S, CVE_INTEG_CTRL_S);
CVE_IMG2IMG_ARG(CVE_THRESH_S16_ARG_S, CVE_THRESH_S16_CTRL_S);
CVE_IMG2IMG_ARG(CVE_THRESH_U16_ARG_S, CVE_THRESH_U16_CTRL_S);
CVE_IMG2IMG_ARG(CVE_ORD_STAT_FILTER_ARG_S, CVE_ORD_STAT_FILTER_CTRL_S);
CVE_IMG2IMG_ARG(CVE_16BIT_TO_8BIT_ARG_S, CVE_16BIT_TO_8BIT_CTRL_S);
CVE_IMG2IMG_ARG(CVE_LBP_ARG_S, CVE_LBP_CTRL_S);
/* The table memory lies inside the control record here, which is why the entry table refers to it
   as stCtrl.stMem. */
CVE_IMG2IMG_ARG(CVE_EQUALIZE_HIST_ARG_S, CVE_EQUALIZE_HIST_CTRL_S);

typedef struct {
	CVE_ARG_HEAD;
	CVE_DATA_S stSrcDATA;
	CVE_DATA_S stDstDATA;
	CVE_DMA_CTRL_S stCtrl;
	u32 bInstant;
} CVE_DMA_ARG_S;

/* Changing this changes the payload size and with it the ioctl code, since the array is embedded
   in the record. */
#define CVE_LUMA_RECT_MAX 64
/* The 64 rectangles take 512 bytes from offset 104, placing the control record at 616. The whole
   array travels with each request, even when only a few entries are used. */
typedef struct {
	CVE_ARG_HEAD;
	CVE_IMAGE_S stSrcImage;
	CVE_MEM_INFO_S stDstMem;
	CVE_LUMA_RECT_S astCveLumaRect[CVE_LUMA_RECT_MAX];
	CVE_LUMA_STAT_ARRAY_CTRL_S stCtrl;
	u32 bInstant;
} CVE_LUMA_STAT_ARG_S;

typedef struct {
	CVE_ARG_HEAD;
	CVE_IMAGE_S stSrcImage;
	CVE_IMAGE_S stDstH;
	CVE_IMAGE_S stDstV;
	CVE_SOBEL_CTRL_S stCtrl;
	u32 bInstant;
} CVE_SOBEL_ARG_S;

typedef struct {
	CVE_ARG_HEAD;
	CVE_IMAGE_S stSrcImage;
	CVE_MEM_INFO_S stDstMem;
	CVE_HIST_CTRL_S stCtrl;
	u32 bInstant;
} CVE_HIST_ARG_S;

typedef struct {
	CVE_ARG_HEAD;
	CVE_IMAGE_S stSrcImage1;
	CVE_IMAGE_S stSrcImage2;
	/* Receives the result read back after the task; its size is compared with cve_output_size
	   before submission. */
	CVE_MEM_INFO_S stDstmem;
	CVE_NCC_CTRL_S stCtrl;
	u32 bInstant;
} CVE_NCC_ARG_S;

typedef struct {
	CVE_ARG_HEAD;
	CVE_IMAGE_S stCurImg;
	CVE_IMAGE_S stPreImg;
	CVE_MEM_INFO_S stBgModel;
	CVE_IMAGE_S stFg;
	CVE_IMAGE_S stBg;
	CVE_IMAGE_S stCurDiffBg;
	CVE_IMAGE_S stFrmDiff;
	/* Result area of this operator, named as such in its entry table row, whereas stBgModel is an
	   ordinary memory area. */
	CVE_MEM_INFO_S stStatData;
	CVE_MATCH_BG_MODEL_CTRL_S stCtrl;
	/* Present in the layout, but the entry table row submits this operator as instant without
	   reading it. */
	u32 bInstant;
} CVE_MATCH_BG_MODEL_ARG_S;

typedef struct {
	CVE_ARG_HEAD;
	CVE_IMAGE_S stCurImg;
	CVE_MEM_INFO_S stBgModel1;
	CVE_MEM_INFO_S stBgModel2;
	CVE_MEM_INFO_S stStatData;
	CVE_UPDATE_BG_MODEL_CTRL_S stCtrl;
	u32 bInstant;
} CVE_UPDATE_BG_MODEL_ARG_S;

typedef struct {
	CVE_ARG_HEAD;
	CVE_IMAGE_S stBgDiffFg;
	CVE_IMAGE_S stCurGrad;
	CVE_IMAGE_S stBgGrad;
	CVE_IMAGE_S stGradFg;
	CVE_GRAD_FG_CTRL_S stCtrl;
	u32 bInstant;
} CVE_GRAD_FG_ARG_S;

typedef struct {
	CVE_ARG_HEAD;
	CVE_IMAGE_S stSrcImage;
	CVE_IMAGE_S stFactor;
	CVE_IMAGE_S stFg;
	CVE_IMAGE_S stBg;
	CVE_MEM_INFO_S stModel;
	CVE_GMM_CTRL_S stCtrl;
	u32 bInstant;
} CVE_GMM_ARG_S;

typedef struct {
	CVE_ARG_HEAD;
	CVE_IMAGE_S stSrcImage;
	CVE_IMAGE_S stDstImage;
	/* Result memory of the operator, beside the image it writes to stDstImage. */
	CVE_MEM_INFO_S stBlob;
	CVE_CCL_CTRL_S stCtrl;
	u32 bInstant;
} CVE_CCL_ARG_S;

typedef struct {
	CVE_ARG_HEAD;
	CVE_IMAGE_S stSrcImage;
	CVE_IMAGE_S stEdge;
	/* Only its last 4 bytes are treated as the result, because the entry table marks this row with
	   out_tail. */
	CVE_MEM_INFO_S stStack;
	CVE_CANNY_HYS_EDGE_CTRL_S stCtrl;
	u32 bInstant;
} CVE_CANNY_HYS_EDGE_ARG_S;

typedef struct {
	CVE_ARG_HEAD;
	CVE_IMAGE_S stSrc;
	CVE_IMAGE_S stLabel;
	CVE_IMAGE_S stCandiCorner;
	/* As with the canny stack, the result word is the last 4 bytes of this area. */
	CVE_MEM_INFO_S stCandiCornerPoint;
	CVE_ST_CANDI_CORNER_CTRL_S stCtrl;
	u32 bInstant;
} CVE_ST_CANDI_CORNER_ARG_S;

typedef struct {
	CVE_ARG_HEAD;
	CVE_IMAGE_S stSrcImage1;
	CVE_IMAGE_S stSrcImage2;
	CVE_IMAGE_S stSad;
	CVE_IMAGE_S stThr;
	CVE_SAD_CTRL_S stCtrl;
	u32 bInstant;
} CVE_SAD_ARG_S;

/* Number of image descriptors in each pyramid array below; the payload sizes depend on it. */
#define CVE_PYR_LEVELS 4
typedef struct {
	CVE_ARG_HEAD;
	/* Two arrays of 4 x 72 = 288 bytes follow the 8-byte head, so the memory records begin at 584
	   and the control record at 680. */
	CVE_IMAGE_S astSrcPrevPyr[CVE_PYR_LEVELS];
	CVE_IMAGE_S astSrcNextPyr[CVE_PYR_LEVELS];
	CVE_MEM_INFO_S stPrevPts;
	CVE_MEM_INFO_S stNextPts;
	CVE_MEM_INFO_S stStatus;
	CVE_MEM_INFO_S stReserved;
	CVE_LK_OPTICAL_FLOW_PYR_CTRL_S stCtrl;
	u32 bInstant;
} CVE_LK_OPTICAL_FLOW_PYR_ARG_S;

typedef struct {
	CVE_ARG_HEAD;
	CVE_IMAGE_S stSrcPyr;
	CVE_IMAGE_S astDstPyr[CVE_PYR_LEVELS];
	CVE_BUILD_LK_OPTICAL_FLOW_PYR_CTRL_S stCtrl;
	u32 bInstant;
} CVE_BUILD_LK_OPTICAL_FLOW_PYR_ARG_S;

typedef struct {
	CVE_ARG_HEAD;
	CVE_IMAGE_S stSrcImage;
	/* Table loaded before the task; the bytes it must hold depend on the mode in stCtrl. */
	CVE_MEM_INFO_S stMap;
	CVE_IMAGE_S stDstImage;
	CVE_MAP_CTRL_S stCtrl;
	u32 bInstant;
} CVE_MAP_ARG_S;

typedef struct {
	CVE_ARG_HEAD;
	CVE_IMAGE_S stSrcImage;
	CVE_IMAGE_S stDstH;
	CVE_IMAGE_S stDstV;
	CVE_IMAGE_S stDstHV;
	CVE_NORM_GRAD_CTRL_S stCtrl;
	u32 bInstant;
} CVE_NORM_GRAD_ARG_S;

typedef struct {
	CVE_ARG_HEAD;
	CVE_IMAGE_S stSrcImage1;
	CVE_IMAGE_S stSrcImage2;
	CVE_IMAGE_S stDst;
	/* And, or and xor share this payload, with a control record for each. They are 12 bytes
	   apiece, so bInstant stays at 224 + 36 = 260 for all three. */
	CVE_ALU_LOGIC_CTRL_S stAndCtrl;
	CVE_ALU_LOGIC_CTRL_S stOrCtrl;
	CVE_ALU_LOGIC_CTRL_S stXorCtrl;
	u32 bInstant;
} CVE_ALU_LOGIC_ARG_S;

typedef struct {
	CVE_ARG_HEAD;
	CVE_IMAGE_S stSrcImage1;
	CVE_IMAGE_S stSrcImage2;
	CVE_MEM_INFO_S stDstmem;
	CVE_IMAGE_S stDst;
	CVE_ALU_SUB_CTRL_S stCtrl;
	u32 bInstant;
} CVE_ALU_SUB_ARG_S;

/* Matches CVE_ALU_SUB_ARG_S up to the control record at 248. That record is 4 bytes shorter, so
   bInstant sits at 264 instead of 268, while padding makes both payloads 272 bytes. */
typedef struct {
	CVE_ARG_HEAD;
	CVE_IMAGE_S stSrcImage1;
	CVE_IMAGE_S stSrcImage2;
	CVE_MEM_INFO_S stDstmem;
	CVE_IMAGE_S stDst;
	CVE_ALU_ADD_CTRL_S stCtrl;
	u32 bInstant;
} CVE_ALU_ADD_ARG_S;

typedef struct {
	CVE_ARG_HEAD;
	CVE_IMAGE_S stSrcImage;
	CVE_IMAGE_S stDstMag;
	CVE_IMAGE_S stDstAng;
	CVE_MAG_AND_ANG_CTRL_S stCtrl;
	u32 bInstant;
} CVE_MAG_AND_ANG_ARG_S;

typedef struct {
	CVE_ARG_HEAD;
	CVE_RAW_S stSrcRaw;
	CVE_RAW_S stSrcFpn;
	CVE_MEM_INFO_S stSrcCoef;
	/* Input table of the operator, while stDstHist is its result memory; both are size-checked
	   before submission. */
	CVE_MEM_INFO_S stBpc;
	CVE_MEM_INFO_S stDtsStatus;
	CVE_MEM_INFO_S stDtsIR;
	CVE_MEM_INFO_S stDtsData;
	CVE_MEM_INFO_S stDstHist;
	CVE_TOF_CTRL_S stCtrl;
	u32 bInstant;
} CVE_TOF_ARG_S;

/* Has no reserved word after the handle: without a 64-bit member, three words need no alignment
   filler. */
typedef struct {
	s32 CveHandle;
	u32 bBlock;
	u32 bFinish;
} CVE_QUERY_ARG_S;

/* ---------------- command codes ---------------- */

#define CVE_IOC_DMA CVE_IOC(0, sizeof(CVE_DMA_ARG_S))
/* The size is part of the code, so growing a payload gives its ioctl a new value, and callers
   built with the old record are refused instead of misread. The numbers are independent of the
   engine's op codes: filter is number 2 here and op 1 in the entry table. */
#define CVE_IOC_LUMA_STAT CVE_IOC(1, sizeof(CVE_LUMA_STAT_ARG_S))
#define CVE_IOC_FILTER CVE_IOC(2, sizeof(CVE_FILTER_ARG_S))
#define CVE_IOC_CSC CVE_IOC(3, sizeof(CVE_CSC_ARG_S))
#define CVE_IOC_FILTER_AND_CSC CVE_IOC(4, sizeof(CVE_FILTER_AND_CSC_ARG_S))
#define CVE_IOC_DILATE CVE_IOC(5, sizeof(CVE_DILATE_ARG_S))
#define CVE_IOC_ERODE CVE_IOC(6, sizeof(CVE_ERODE_ARG_S))
#define CVE_IOC_THRESH CVE_IOC(7, sizeof(CVE_THRESH_ARG_S))
#define CVE_IOC_SOBEL CVE_IOC(8, sizeof(CVE_SOBEL_ARG_S))
#define CVE_IOC_INTEG CVE_IOC(9, sizeof(CVE_INTEG_ARG_S))
#define CVE_IOC_HIST CVE_IOC(10, sizeof(CVE_HIST_ARG_S))
#define CVE_IOC_NCC CVE_IOC(11, sizeof(CVE_NCC_ARG_S))
#define CVE_IOC_THRESH_S16 CVE_IOC(12, sizeof(CVE_THRESH_S16_ARG_S))
#define CVE_IOC_THRESH_U16 CVE_IOC(13, sizeof(CVE_THRESH_U16_ARG_S))
#define CVE_IOC_ORD_STAT_FILTER CVE_IOC(14, sizeof(CVE_ORD_STAT_FILTER_ARG_S))
#define CVE_IOC_16BIT_TO_8BIT CVE_IOC(15, sizeof(CVE_16BIT_TO_8BIT_ARG_S))
#define CVE_IOC_MATCH_BG_MODEL CVE_IOC(16, sizeof(CVE_MATCH_BG_MODEL_ARG_S))
#define CVE_IOC_UPDATE_BG_MODEL CVE_IOC(17, sizeof(CVE_UPDATE_BG_MODEL_ARG_S))
#define CVE_IOC_GRAD_FG CVE_IOC(18, sizeof(CVE_GRAD_FG_ARG_S))
#define CVE_IOC_LBP CVE_IOC(19, sizeof(CVE_LBP_ARG_S))
#define CVE_IOC_GMM CVE_IOC(20, sizeof(CVE_GMM_ARG_S))
#define CVE_IOC_EQUALIZE_HIST CVE_IOC(21, sizeof(CVE_EQUALIZE_HIST_ARG_S))
#define CVE_IOC_CCL CVE_IOC(22, sizeof(CVE_CCL_ARG_S))
#define CVE_IOC_CANNY_HYS_EDGE CVE_IOC(23, sizeof(CVE_CANNY_HYS_EDGE_ARG_S))
#define CVE_IOC_ST_CANDI_CORNER CVE_IOC(24, sizeof(CVE_ST_CANDI_CORNER_ARG_S))
#define CVE_IOC_SAD CVE_IOC(25, sizeof(CVE_SAD_ARG_S))
#define CVE_IOC_LK_OPTICAL_FLOW_PYR \
	CVE_IOC(26, sizeof(CVE_LK_OPTICAL_FLOW_PYR_ARG_S))
#define CVE_IOC_BUILD_LK_OPTICAL_FLOW_PYR \
	CVE_IOC(27, sizeof(CVE_BUILD_LK_OPTICAL_FLOW_PYR_ARG_S))
#define CVE_IOC_MAP CVE_IOC(28, sizeof(CVE_MAP_ARG_S))
#define CVE_IOC_NORM_GRAD CVE_IOC(29, sizeof(CVE_NORM_GRAD_ARG_S))
/* These three have equal payload sizes and differ only in the number, so the numbers must stay
   distinct. */
#define CVE_IOC_AND CVE_IOC(30, sizeof(CVE_ALU_LOGIC_ARG_S))
#define CVE_IOC_OR CVE_IOC(31, sizeof(CVE_ALU_LOGIC_ARG_S))
#define CVE_IOC_XOR CVE_IOC(32, sizeof(CVE_ALU_LOGIC_ARG_S))
#define CVE_IOC_SUB CVE_IOC(33, sizeof(CVE_ALU_SUB_ARG_S))
#define CVE_IOC_ADD CVE_IOC(34, sizeof(CVE_ALU_ADD_ARG_S))
#define CVE_IOC_MAG_AND_ANG CVE_IOC(35, sizeof(CVE_MAG_AND_ANG_ARG_S))
#define CVE_IOC_TOF CVE_IOC(36, sizeof(CVE_TOF_ARG_S))
#define CVE_IOC_QUERY CVE_IOC(37, sizeof(CVE_QUERY_ARG_S))

/* ---------------- layout checks ---------------- */

KMX_STATIC_ASSERT(sizeof(CVE_IMAGE_S) == 72, "image descriptor");
/* The checks turn an accidental change of a field's width or order into a build error. Sizes alone
   would miss a swap inside a record, so selected offsets are tested too. */
KMX_STATIC_ASSERT(sizeof(CVE_MEM_INFO_S) == 24, "memory descriptor");
KMX_STATIC_ASSERT(sizeof(CVE_DATA_S) == 32 && sizeof(CVE_RAW_S) == 32,
		  "data and raw descriptors");
KMX_STATIC_ASSERT(sizeof(CVE_CROP_INFO_S) == 12 && sizeof(CVE_LUMA_RECT_S) == 8,
		  "crop and rectangle");
KMX_STATIC_ASSERT(sizeof(CVE_DMA_CTRL_S) == 32 &&
			  offsetof(CVE_DMA_CTRL_S, u8HorSegSize) == 24,
		  "dma ctrl");
KMX_STATIC_ASSERT(sizeof(CVE_FILTER_CTRL_S) == 40 &&
			  offsetof(CVE_FILTER_CTRL_S, u8Norm) == 37,
		  "filter ctrl");
KMX_STATIC_ASSERT(sizeof(CVE_FILTER_AND_CSC_CTRL_S) == 44,
		  "filter and csc ctrl");
KMX_STATIC_ASSERT(sizeof(CVE_MAG_AND_ANG_CTRL_S) == 44 &&
			  offsetof(CVE_MAG_AND_ANG_CTRL_S, as8Mask) == 18,
		  "mag ctrl");
KMX_STATIC_ASSERT(sizeof(CVE_MATCH_BG_MODEL_CTRL_S) == 24, "match ctrl");
/* Offsets 44 and 48 confirm that the packed run from u8ModelNum to u3q7SigmaScale leaves no gap
   before enFastLearn. */
KMX_STATIC_ASSERT(sizeof(CVE_GMM_CTRL_S) == 52 &&
			  offsetof(CVE_GMM_CTRL_S, u8ModelNum) == 44 &&
			  offsetof(CVE_GMM_CTRL_S, enFastLearn) == 48,
		  "gmm ctrl");
KMX_STATIC_ASSERT(sizeof(CVE_CANNY_HYS_EDGE_CTRL_S) == 80 &&
			  offsetof(CVE_CANNY_HYS_EDGE_CTRL_S, as8Mask) == 48,
		  "canny ctrl");
KMX_STATIC_ASSERT(sizeof(CVE_LK_OPTICAL_FLOW_PYR_CTRL_S) == 28 &&
			  offsetof(CVE_LK_OPTICAL_FLOW_PYR_CTRL_S, u8Param) ==
				  24,
		  "lk ctrl");
KMX_STATIC_ASSERT(sizeof(CVE_ST_CANDI_CORNER_CTRL_S) == 40 &&
			  sizeof(CVE_EQUALIZE_HIST_CTRL_S) == 40,
		  "mem ctrls");
KMX_STATIC_ASSERT(sizeof(CVE_TOF_CTRL_S) == 76 &&
			  offsetof(CVE_TOF_CTRL_S, u8SpaNorm) == 72,
		  "tof ctrl");

/* Head 8, two data records of 32 and a control record of 32 give 104; bInstant ends at 108 and
   padding brings the size to 112. */
KMX_STATIC_ASSERT(sizeof(CVE_DMA_ARG_S) == 112 &&
			  offsetof(CVE_DMA_ARG_S, bInstant) == 104,
		  "dma");
KMX_STATIC_ASSERT(sizeof(CVE_LUMA_STAT_ARG_S) == 640 &&
			  offsetof(CVE_LUMA_STAT_ARG_S, stCtrl) == 616,
		  "luma");
KMX_STATIC_ASSERT(sizeof(CVE_FILTER_ARG_S) == 200 &&
			  offsetof(CVE_FILTER_ARG_S, bInstant) == 192,
		  "filter");
KMX_STATIC_ASSERT(sizeof(CVE_CSC_ARG_S) == 176 &&
			  offsetof(CVE_CSC_ARG_S, bInstant) == 168,
		  "csc");
KMX_STATIC_ASSERT(sizeof(CVE_FILTER_AND_CSC_ARG_S) == 200 &&
			  offsetof(CVE_FILTER_AND_CSC_ARG_S, bInstant) == 196,
		  "filter and csc");
KMX_STATIC_ASSERT(sizeof(CVE_DILATE_ARG_S) == 200 &&
			  sizeof(CVE_ERODE_ARG_S) == 200,
		  "dilate, erode");
KMX_STATIC_ASSERT(sizeof(CVE_THRESH_ARG_S) == 184 &&
			  offsetof(CVE_THRESH_ARG_S, bInstant) == 176,
		  "thresh");
KMX_STATIC_ASSERT(sizeof(CVE_SOBEL_ARG_S) == 272 &&
			  offsetof(CVE_SOBEL_ARG_S, bInstant) == 268,
		  "sobel");
KMX_STATIC_ASSERT(sizeof(CVE_INTEG_ARG_S) == 176, "integ");
KMX_STATIC_ASSERT(sizeof(CVE_HIST_ARG_S) == 120 &&
			  offsetof(CVE_HIST_ARG_S, bInstant) == 116,
		  "hist");
KMX_STATIC_ASSERT(sizeof(CVE_NCC_ARG_S) == 200 &&
			  offsetof(CVE_NCC_ARG_S, stCtrl) == 176,
		  "ncc");
KMX_STATIC_ASSERT(sizeof(CVE_THRESH_S16_ARG_S) == 184 &&
			  sizeof(CVE_THRESH_U16_ARG_S) == 184,
		  "thresh 16");
KMX_STATIC_ASSERT(sizeof(CVE_ORD_STAT_FILTER_ARG_S) == 176, "ord stat");
KMX_STATIC_ASSERT(sizeof(CVE_16BIT_TO_8BIT_ARG_S) == 176 &&
			  offsetof(CVE_16BIT_TO_8BIT_ARG_S, bInstant) == 172,
		  "16 to 8");
/* Six images, two memory records and the head add up to 432 + 48 + 8 = 488 before the control
   record. */
KMX_STATIC_ASSERT(sizeof(CVE_MATCH_BG_MODEL_ARG_S) == 520 &&
			  offsetof(CVE_MATCH_BG_MODEL_ARG_S, stCtrl) == 488,
		  "match bg");
KMX_STATIC_ASSERT(sizeof(CVE_UPDATE_BG_MODEL_ARG_S) == 184 &&
			  offsetof(CVE_UPDATE_BG_MODEL_ARG_S, stCtrl) == 152,
		  "update bg");
KMX_STATIC_ASSERT(sizeof(CVE_GRAD_FG_ARG_S) == 320 &&
			  offsetof(CVE_GRAD_FG_ARG_S, stCtrl) == 296,
		  "grad fg");
KMX_STATIC_ASSERT(sizeof(CVE_LBP_ARG_S) == 176, "lbp");
KMX_STATIC_ASSERT(sizeof(CVE_GMM_ARG_S) == 376 &&
			  offsetof(CVE_GMM_ARG_S, stCtrl) == 320,
		  "gmm");
KMX_STATIC_ASSERT(sizeof(CVE_EQUALIZE_HIST_ARG_S) == 200, "equalize hist");
KMX_STATIC_ASSERT(sizeof(CVE_CCL_ARG_S) == 200 &&
			  offsetof(CVE_CCL_ARG_S, stCtrl) == 176,
		  "ccl");
KMX_STATIC_ASSERT(sizeof(CVE_CANNY_HYS_EDGE_ARG_S) == 264 &&
			  offsetof(CVE_CANNY_HYS_EDGE_ARG_S, bInstant) == 256,
		  "canny");
KMX_STATIC_ASSERT(sizeof(CVE_ST_CANDI_CORNER_ARG_S) == 296 &&
			  offsetof(CVE_ST_CANDI_CORNER_ARG_S, bInstant) == 288,
		  "corner");
KMX_STATIC_ASSERT(sizeof(CVE_SAD_ARG_S) == 320 &&
			  offsetof(CVE_SAD_ARG_S, stCtrl) == 296,
		  "sad");
KMX_STATIC_ASSERT(sizeof(CVE_LK_OPTICAL_FLOW_PYR_ARG_S) == 712 &&
			  offsetof(CVE_LK_OPTICAL_FLOW_PYR_ARG_S, stCtrl) ==
				  680,
		  "lk");
KMX_STATIC_ASSERT(sizeof(CVE_BUILD_LK_OPTICAL_FLOW_PYR_ARG_S) == 392 &&
			  offsetof(CVE_BUILD_LK_OPTICAL_FLOW_PYR_ARG_S,
				   stCtrl) == 368,
		  "build lk");
/* The destination image follows the map memory: 8 + 72 + 24 = 104. */
KMX_STATIC_ASSERT(sizeof(CVE_MAP_ARG_S) == 200 &&
			  offsetof(CVE_MAP_ARG_S, stDstImage) == 104,
		  "map");
KMX_STATIC_ASSERT(sizeof(CVE_NORM_GRAD_ARG_S) == 344 &&
			  offsetof(CVE_NORM_GRAD_ARG_S, bInstant) == 340,
		  "norm");
KMX_STATIC_ASSERT(sizeof(CVE_ALU_LOGIC_ARG_S) == 264 &&
			  offsetof(CVE_ALU_LOGIC_ARG_S, bInstant) == 260,
		  "logic");
KMX_STATIC_ASSERT(sizeof(CVE_ALU_SUB_ARG_S) == 272 &&
			  offsetof(CVE_ALU_SUB_ARG_S, bInstant) == 268,
		  "sub");
KMX_STATIC_ASSERT(sizeof(CVE_ALU_ADD_ARG_S) == 272 &&
			  offsetof(CVE_ALU_ADD_ARG_S, bInstant) == 264,
		  "add");
KMX_STATIC_ASSERT(sizeof(CVE_MAG_AND_ANG_ARG_S) == 272, "mag and ang");
/* The head, two raw records and six memory records end at 8 + 64 + 144 = 216; the 76-byte control
   and bInstant make 296 with no padding. */
KMX_STATIC_ASSERT(sizeof(CVE_TOF_ARG_S) == 296 &&
			  offsetof(CVE_TOF_ARG_S, stCtrl) == 216,
		  "tof");
KMX_STATIC_ASSERT(sizeof(CVE_QUERY_ARG_S) == 12, "query");

#endif
