// QR decoding of a JPEG snapshot: libjpeg decodes it to grey, zbar finds the
// codes. Host builds only: the cross build carries no armhf zbar.
#include "ipc_board.h"
#include "ipc_dbg_log.h"
#include "ipc_network.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <zbar.h>

// zbar.h puts its C interface in a namespace for C++.
using namespace zbar;

namespace {

// Larger pictures than any sensor gives are refused before allocating.
constexpr unsigned long kMaxPixels = 8192UL * 8192UL;

struct QrJpegError {
    struct jpeg_error_mgr pub;
    jmp_buf env;
};

}  // namespace

extern "C" void qr_jpeg_output_message(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    fprintf(stderr, "JPEG error: %s\n", text);
}

extern "C" void qr_jpeg_error_exit(j_common_ptr cinfo) {
    (*cinfo->err->output_message)(cinfo);
    longjmp(reinterpret_cast<QrJpegError *>(cinfo->err)->env, 1);
}

// Decodes the JPEG at the board path into the decoder's grey image; 0 or -1.
// No C++ objects live across the setjmp: a longjmp would skip their ends.
extern "C" int qr_load_jpeg(zbar_image_t *image, const char *path) {
    char host[256];
    FILE *fp = IPC_ROOT_Path(path, host, sizeof host) == nullptr ? nullptr : fopen(host, "rbe");
    if (fp == nullptr) {
        fprintf(stderr, "can't open input file: %s\n", strerror(errno));
        return -1;
    }
    struct jpeg_decompress_struct dinfo;
    QrJpegError err;
    unsigned char *volatile pixels = nullptr;
    dinfo.err = jpeg_std_error(&err.pub);
    err.pub.output_message = qr_jpeg_output_message;
    err.pub.error_exit = qr_jpeg_error_exit;
    if (setjmp(err.env)) {
        fprintf(stderr, "setjmp error\n");
        jpeg_destroy_decompress(&dinfo);
        fclose(fp);
        free(pixels);
        return -1;
    }
    jpeg_create_decompress(&dinfo);
    jpeg_stdio_src(&dinfo, fp);
    jpeg_read_header(&dinfo, TRUE);
    dinfo.output_components = 1;
    dinfo.out_color_space = JCS_GRAYSCALE;
    // The fast integer transform: the finder patterns need no precise greys.
    dinfo.dct_method = JDCT_IFAST;
    jpeg_start_decompress(&dinfo);
    unsigned long w = dinfo.output_width, h = dinfo.output_height;
    if (dinfo.output_components != 1 || w == 0 || h == 0 || w * h > kMaxPixels) {
        if (dinfo.output_components != 1)
            fprintf(stderr, "Unexpected number of output components: %d\n", dinfo.output_components);
        jpeg_destroy_decompress(&dinfo);
        fclose(fp);
        return -1;
    }
    pixels = static_cast<unsigned char *>(malloc(w * h));
    if (pixels == nullptr) {
        jpeg_destroy_decompress(&dinfo);
        fclose(fp);
        return -1;
    }
    while (dinfo.output_scanline < dinfo.output_height) {
        JSAMPROW row = pixels + static_cast<unsigned long>(dinfo.output_scanline) * w;
        jpeg_read_scanlines(&dinfo, &row, 1);
    }
    jpeg_finish_decompress(&dinfo);
    jpeg_destroy_decompress(&dinfo);
    fclose(fp);
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, static_cast<unsigned>(w), static_cast<unsigned>(h));
    zbar_image_set_data(image, pixels, w * h, zbar_image_free_data);
    return 0;
}

extern "C" int scan_qr_code(const char *pszPath, char *pszPayload) {
    if (pszPath == nullptr || pszPayload == nullptr)
        return -1;
    pszPayload[0] = '\0';
    zbar_image_scanner_t *scanner = zbar_image_scanner_create();
    zbar_image_t *image = scanner == nullptr ? nullptr : zbar_image_create();
    if (image == nullptr) {
        IPC_LOG_ERR(SYSTEM, "qr decoder create failed\n");
        if (scanner != nullptr)
            zbar_image_scanner_destroy(scanner);
        return -1;
    }
    int rc = -1;
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    if (qr_load_jpeg(image, pszPath) != 0) {
        fprintf(stderr, "%s: load failed\n", pszPath);
    } else if (zbar_scan_image(scanner, image) > 0) {
        for (const zbar_symbol_t *sym = zbar_image_first_symbol(image); sym != nullptr;
             sym = zbar_symbol_next(sym)) {
            if (zbar_symbol_get_type(sym) != ZBAR_QRCODE)
                continue;
            const char *data = zbar_symbol_get_data(sym);
            unsigned int len = zbar_symbol_get_data_length(sym);
            if (data == nullptr || len == 0)
                break;
            // At most 255 bytes, never past the payload's own end, terminated.
            if (len > IPC_NETWORK_QR_PAYLOAD_LEN - 1)
                len = IPC_NETWORK_QR_PAYLOAD_LEN - 1;
            memcpy(pszPayload, data, len);
            pszPayload[len] = '\0';
            IPC_LOG_PRI(SYSTEM, "qr code found, %u bytes\n", len);
            rc = 0;
            break;
        }
    }
    zbar_image_destroy(image);
    zbar_image_scanner_destroy(scanner);
    return rc;
}
