/*
 * libqvo_iva_cv: the vision engine layer. Allocates the engine's images for a
 * frame size, copies OpenCV frames in, runs an operator chain and hands the
 * result back as a cv::Mat viewing the engine buffer (valid until the next
 * Proc call on the same working set). Callers own and serialise the working
 * sets.
 */
#ifndef IVA_CVE_H
#define IVA_CVE_H

#include <stdint.h>
#include <stdio.h>

#include <opencv2/core.hpp>

#include "vxi_cve.h"

typedef uint32_t CVE_IMAGE_TYPE_E;
typedef uint32_t CVE_GMM_DOWN_SCALE_MODE_E;

typedef struct {
    VXI_CVE_IMAGE_S stImg[4]; /* source/result, factor, foreground, background */
    VXI_CVE_MEM_INFO_S stModel;
    VXI_CVE_GMM_CTRL_S stGmmCtrl;
} IVA_CVE_GMM_INFO_T;

typedef struct {
    VXI_CVE_IMAGE_S stImg[3]; /* frame slots 0 and 1, work image */
    VXI_CVE_MEM_INFO_S stMem;
    VXI_CVE_SUB_CTRL_S stSubCtrl;
} IVA_CVE_ALU_INFO_T;

typedef struct {
    VXI_CVE_IMAGE_S stSrc;
    VXI_CVE_IMAGE_S stDst;
    VXI_CVE_THRESH_CTRL_S stThrCtrl;
} IVA_CVE_THRESH_INFO_T;

typedef struct {
    VXI_CVE_IMAGE_S stSrc;
    VXI_CVE_IMAGE_S stDst;
    uint32_t u32Op; /* 1 before a dilation, 0 before an erosion */
    VXI_CVE_DILATE_CTRL_S stDilateCtrl;
    VXI_CVE_ERODE_CTRL_S stErodeCtrl;
} IVA_CVE_ERODE_DILATE_INFO_T;

extern "C" {
int IVA_CVE_GmmInit(IVA_CVE_GMM_INFO_T *gmm, CVE_IMAGE_TYPE_E type, CVE_GMM_DOWN_SCALE_MODE_E mode,
                    uint32_t width, uint32_t height, cv::Mat &frame, IVA_CVE_ERODE_DILATE_INFO_T *ed);
int IVA_CVE_GmmProc(IVA_CVE_GMM_INFO_T *gmm, uint32_t width, uint32_t height, cv::Mat &frame,
                    IVA_CVE_ERODE_DILATE_INFO_T *ed);
cv::Mat get_cve_gmm_result(IVA_CVE_GMM_INFO_T *gmm, uint32_t width, uint32_t height);
void IVA_CVE_GmmUninit(IVA_CVE_GMM_INFO_T *gmm);

int IVA_CVE_MoveInit(IVA_CVE_ALU_INFO_T *alu, IVA_CVE_THRESH_INFO_T *thr, IVA_CVE_ERODE_DILATE_INFO_T *ed,
                     uint32_t width, uint32_t height, int threshold, int shape);
int IVA_CVE_MoveProc(IVA_CVE_ALU_INFO_T *alu, IVA_CVE_THRESH_INFO_T *thr, IVA_CVE_ERODE_DILATE_INFO_T *ed,
                     uint32_t width, uint32_t height, cv::Mat &frame, int slot);
cv::Mat get_cve_move_result(IVA_CVE_ALU_INFO_T *alu, uint32_t width, uint32_t height, int slot);
// A view of the engine image that IVA_CVE_MoveProc with this slot takes the
// frame into: a grey frame made there is not copied again.
cv::Mat get_cve_move_input(IVA_CVE_ALU_INFO_T *alu, uint32_t width, uint32_t height, int slot);
void set_cve_move_param(IVA_CVE_THRESH_INFO_T *thr, IVA_CVE_ERODE_DILATE_INFO_T *ed, int threshold,
                        int shape);
void IVA_CVE_MoveUninit(IVA_CVE_ALU_INFO_T *alu);

int IVA_CVE_COMM_CreateImage(VXI_CVE_IMAGE_S *img, CVE_IMAGE_TYPE_E type, uint32_t width, uint32_t height);
int IVA_CVE_COMM_CreateImageByCached(VXI_CVE_IMAGE_S *img, CVE_IMAGE_TYPE_E type, uint32_t width,
                                     uint32_t height);
int IVA_CVE_COMM_CreateMemInfo(VXI_CVE_MEM_INFO_S *mem, uint32_t size);
int IVA_CVE_COMM_CreateRawInfo(VXI_CVE_RAW_S *raw, uint32_t raw_type, uint32_t width, uint32_t height);
int IVA_CVE_COMM_CreateData(VXI_CVE_DATA_S *data, uint32_t width, uint32_t height);
uint16_t IVA_CVE_COMM_CalcStride(uint32_t width, uint8_t align);
/* Raw image files: planes row by row, no padding. ReadFile rewinds at the end
 * of the file, so a clip repeats. */
int IVA_CVE_COMM_ReadFile(VXI_CVE_IMAGE_S *img, FILE *fp);
int IVA_CVE_COMM_WriteFile(VXI_CVE_IMAGE_S *img, FILE *fp);
int IVA_CVE_COMM_Input_FileName(char *buf, uint32_t size, const char *default_name);
int IVA_CVE_COMM_Input_Index(void);
uint32_t IVA_CVE_CheckSum(uint32_t count, const void *data, int type);
uint32_t IVA_CVE_CCL_Feature_Checksum(const uint16_t *regions, uint32_t count);
int IVA_CVE_COMM_CheckCveSysInit(void);
int IVA_CVE_COMM_CveMpiExit(void);
}

#endif
