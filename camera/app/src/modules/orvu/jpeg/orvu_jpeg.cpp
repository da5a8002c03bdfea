// JPEG pictures of the face database decoded with libjpeg. Every error and
// warning of the decoder (a damaged or truncated file included) ends the
// decode with -1, so a buffer only ever holds a whole picture.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <limits.h>

#include "ipc_board.h"
#include "ipc_dbg_log.h"
#include "orvu_facedb.h"

namespace {

// Larger uploads are refused rather than allocated: an enrolment picture is
// a photo of one face.
constexpr unsigned long kMaxPixels = 4096ul * 4096ul;

struct ErrMgr {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void OnError(j_common_ptr c) {
    longjmp(reinterpret_cast<ErrMgr *>(c->err)->jump, 1);
}

void OnMessage(j_common_ptr c, int level) {
    if (level < 0)  // a warning: corrupt or missing data
        longjmp(reinterpret_cast<ErrMgr *>(c->err)->jump, 1);
}

void Quiet(j_common_ptr) {}

// The decode itself; no object with a destructor lives across the jump.
int Decode(FILE *fp, int *w, int *h, int *stride, uint8_t *buf) {
    jpeg_decompress_struct cinfo;
    ErrMgr err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnError;
    err.pub.emit_message = OnMessage;
    err.pub.output_message = Quiet;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, fp);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_calc_output_dimensions(&cinfo);
    const int ow = int(cinfo.output_width), oh = int(cinfo.output_height);
    if (ow <= 0 || oh <= 0 || (unsigned long)ow * (unsigned long)oh > kMaxPixels) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    const int os = ow * 3;
    if (buf != nullptr) {
        // The buffer was sized from the header read before; a file that
        // now says otherwise is not decoded into it.
        if (ow != *w || oh != *h || os != *stride) {
            jpeg_destroy_decompress(&cinfo);
            return -1;
        }
        jpeg_start_decompress(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = buf + size_t(cinfo.output_scanline) * size_t(os);
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
    }
    jpeg_destroy_decompress(&cinfo);
    *w = ow;
    *h = oh;
    *stride = os;
    return 0;
}

}  // namespace

extern "C" int JPEG_DecodeFile(const char *pszPath, int *ps32Width, int *ps32Height, int *ps32Stride,
                               uint8_t *pu8Buf) {
    if (pszPath == nullptr) {
        IPC_LOG_ERR(ORVU, "jpeg file name is null\n");
        return -1;
    }
    if (ps32Width == nullptr || ps32Height == nullptr || ps32Stride == nullptr)
        return -1;
    char real[PATH_MAX];
    FILE *fp = IPC_ROOT_Path(pszPath, real, sizeof(real)) != nullptr ? fopen(real, "rbe") : nullptr;
    if (fp == nullptr) {
        IPC_LOG_ERR(ORVU, "open file (%s) error\n", pszPath);
        return -1;
    }
    const int ret = Decode(fp, ps32Width, ps32Height, ps32Stride, pu8Buf);
    fclose(fp);
    return ret;
}

extern "C" uint8_t *ORVU_FACEDB_JpegLoad(const char *pszPath, int *ps32Width, int *ps32Height) {
    int w = 0, h = 0, stride = 0;
    if (ps32Width == nullptr || ps32Height == nullptr ||
        JPEG_DecodeFile(pszPath, &w, &h, &stride, nullptr) != 0) {
        IPC_LOG_ERR(ORVU, "jpeg load failed with decode file error\n");
        return nullptr;
    }
    IPC_LOG_DBG(ORVU, "%s %dx%d stride:%d\n", pszPath, w, h, stride);
    auto *buf = static_cast<uint8_t *>(calloc(size_t(h), size_t(stride)));
    if (buf == nullptr) {
        IPC_LOG_ERR(ORVU, "jpeg load failed with calloc buf error\n");
        return nullptr;
    }
    if (JPEG_DecodeFile(pszPath, &w, &h, &stride, buf) != 0) {
        IPC_LOG_ERR(ORVU, "jpeg load failed with decode file error\n");
        free(buf);
        return nullptr;
    }
    *ps32Width = w;
    *ps32Height = h;
    return buf;
}
