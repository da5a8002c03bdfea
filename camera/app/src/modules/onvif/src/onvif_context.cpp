// gSOAP contexts of the ONVIF server.
#include "onvif_internal.h"

#include "httpda.h"
#include "soapH.h"

#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>

extern struct Namespace onvif_discovery_namespaces[];
extern struct Namespace onvif_announce_namespaces[];

namespace {

using ParseHeaderFn = int (*)(struct soap *, const char *, const char *);
using ParseFn = int (*)(struct soap *);

// The digest plug-in's header parser: the same function in every TCP
// context, taken from the first one.
ParseHeaderFn ChainedParser(ParseHeaderFn first = nullptr) {
    static const ParseHeaderFn chained = first;
    return chained;
}

// Answers are never compressed: clients such as libonvif read the body by
// Content-Length and cannot inflate, so an Accept-Encoding is not heard.
int ParseHeader(struct soap *soap, const char *key, const char *val) {
    if (strcasecmp(key, "Accept-Encoding") == 0)
        return SOAP_OK;
    return ChainedParser()(soap, key, val);
}

// gSOAP's HTTP header parser.
ParseFn ChainedParse(ParseFn first = nullptr) {
    static const ParseFn chained = first;
    return chained;
}

// A POST without a body and without credentials (curl --digest asks this
// way first) gets the challenge rather than gSOAP's "no data" fault.
int Parse(struct soap *soap) {
    int r = ChainedParse()(soap);
    if (r == SOAP_OK && soap->status == SOAP_POST && soap->length == 0 && !(soap->imode & SOAP_IO_CHUNK) &&
        soap->userid == nullptr && g_onvifServer.s32Auth.load() != 0) {
        soap->authrealm = kOnvifRealm;
        return 401;
    }
    return r;
}

ParseFn ChainedInitSend(ParseFn first = nullptr) {
    static const ParseFn chained = first;
    return chained;
}

// By the time an answer goes out the gate has used the request's
// credentials. Left in the context, the digest plug-in would take the answer
// for a client request to sign and leak the digest it starts for it.
int PrepareInitSend(struct soap *soap) {
    soap->userid = nullptr;
    soap->passwd = nullptr;
    return ChainedInitSend()(soap);
}

// Accepted connections are close-on-exec from the start: no window in which a
// child started by another thread inherits one, and no fcntl round trips.
SOAP_SOCKET AcceptCloseOnExec(struct soap *soap, SOAP_SOCKET s, struct sockaddr *a, int *n) {
    socklen_t len = static_cast<socklen_t>(*n);
    int fd = accept4(s, a, &len, SOCK_CLOEXEC);
    *n = static_cast<int>(len);
    if (fd < 0)
        soap->errnum = errno;
    return fd < 0 ? SOAP_INVALID_SOCKET : fd;
}

}  // namespace

struct soap *ONVIF_NewContext(bool bUdp) {
    // SOAP_IO_STORE would also give Content-Length; the two-pass length
    // count does it without holding the answer twice. Never chunked. TCP
    // answers go out in buffers: unbuffered, every element would be a send
    // of its own. Input keeps the default mode (the empty-POST check reads it).
    struct soap *soap = bUdp ? soap_new1(SOAP_IO_UDP) : soap_new2(SOAP_IO_DEFAULT, SOAP_IO_BUFFER);
    if (soap == nullptr)
        return nullptr;
    soap_set_namespaces(soap, bUdp ? onvif_discovery_namespaces : namespaces);
    if (bUdp)
        soap->prolog = nullptr;  // no XML declaration: a datagram has no room to spare
    soap->recv_maxlength = kOnvifMaxRequest;
    soap->transfer_timeout = kOnvifTransferTimeout;
    soap->recv_timeout = kOnvifIoTimeout;
    soap->send_timeout = kOnvifIoTimeout;
    soap->maxlevel = kOnvifMaxLevel;
    soap->maxoccurs = kOnvifMaxOccurs;
    soap->bind_flags = SO_REUSEADDR;
    soap->socket_flags = MSG_NOSIGNAL;
    if (!bUdp && soap_register_plugin_arg(soap, http_da, http_da_md5()) != SOAP_OK) {
        ONVIF_FreeContext(soap);
        return nullptr;
    }
    if (!bUdp) {
        ChainedParser(soap->fparsehdr);
        ChainedParse(soap->fparse);
        soap->fparse = Parse;
        ChainedInitSend(soap->fprepareinitsend);
        soap->fprepareinitsend = PrepareInitSend;
        soap->fparsehdr = ParseHeader;
        soap->faccept = AcceptCloseOnExec;
    }
    return soap;
}

void ONVIF_FreeContext(struct soap *soap) {
    if (soap == nullptr)
        return;
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
}

void ONVIF_CloseOnExec(int fd) {
    if (fd >= 0)
        fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

void ONVIF_AnnounceNamespaces(struct soap *soap) { soap_set_namespaces(soap, onvif_announce_namespaces); }
void ONVIF_DiscoveryNamespaces(struct soap *soap) { soap_set_namespaces(soap, onvif_discovery_namespaces); }

void ONVIF_ClearRequestHeader(struct soap *soap) { soap->header = nullptr; }
