// Any bytes as a factory test packet: the parser neither crashes nor reads
// past the packet, and what it accepts assembles back into a packet that it
// accepts again for the same item.
#include "smtd.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4 * SMTD_PACKET_LEN)
        return 0;
    // An exact-size copy, so that a read past the end is caught.
    unsigned char *buf = static_cast<unsigned char *>(malloc(size ? size : 1));
    memcpy(buf, data, size);
    CVX_TEST_REQ_S req;
    if (CVX_ParsePacket(buf, static_cast<int>(size), &req) == 0) {
        CVX_ItemName(req.item);
        unsigned char pkt[SMTD_PACKET_LEN];
        if (CVX_AseemblePacket(&req, pkt, sizeof pkt) == SMTD_PACKET_LEN) {
            CVX_TEST_REQ_S again;
            if (CVX_ParsePacket(pkt, sizeof pkt, &again) != 0 || again.item != req.item)
                abort();
        }
    }
    free(buf);
    return 0;
}
