// Media service: the stream address of a profile, and the snapshot address
// the camera does not offer.
#include "onvif_cfg.h"
#include "onvif_internal.h"
#include "onvif_server.h"

#include "ipc_cfg.h"
#include "net_if.h"

#include "soapH.h"

#include <stdio.h>

// Answers a stream address request by joining the RTSP port from the protocol record, the local
// address of this connection and the stream index of the profile's encoder copy. The port and the
// address are read before the profile token is looked up, so a failure there ends in a fault
// without detail even when the token is unknown too. Stream type and transport then choose one of
// three address patterns. The snapshot operation below shares nothing with this path.
SOAP_FMAC5 int SOAP_FMAC6 __trt__GetStreamUri(struct soap *soap, struct _trt__GetStreamUri *q,
                                              struct _trt__GetStreamUriResponse &r) {
    IPC_CFG_PROTOCOL_S proto{};
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, &proto) != 0) {
        IPC_LOG_ERR(ONVIF, "GetStreamUri: get param failed\n");
        return SOAP_FAULT;
    }
    char local[64] = "";
    if (ONVIF_LocalAddress(soap, local, sizeof local) != 0) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, "GetStreamUri", "get ipaddr failed\n");
        return SOAP_FAULT;
    }
    int slot = ONVIF_FindProfile(q->ProfileToken);
    if (slot < 0)
        return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoProfile",
                                "The media profile does not exist.");
    const ONVIF_VIDEO_ENCODER_CFG_S &ve = g_stOnvifCfg.astProfile[slot].stVideoEncoderCfg;
    // A profile without an encoder copy is still answered, with stream 0 and a timeout of PT0S.
    bool holds = ve.szToken[0] != '\0';
    int stream = holds ? ve.s32StreamIndex : 0;
    const tt__StreamSetup *setup = q->StreamSetup;
    const tt__Transport *transport = setup != nullptr ? setup->Transport : nullptr;
    // Stays null for a combination that is not offered. Unicast becomes rtsp unless HTTP is asked
    // for, even without a transport; multicast needs UDP named.
    const char *form = nullptr;
    if (setup != nullptr && setup->Stream == tt__StreamType__RTP_Unicast)
        form = transport != nullptr && transport->Protocol == tt__TransportProtocol__HTTP ? "http://%s:%d/stream%d"
                                                                                          : "rtsp://%s:%d/stream%d";
    else if (setup != nullptr && setup->Stream == tt__StreamType__RTP_Multicast && transport != nullptr &&
             transport->Protocol == tt__TransportProtocol__UDP)
        form = "rtsp://%s:%d/stream%dm";
    if (form == nullptr)
        return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidStreamSetup",
                                "The StreamType or Transport of this StreamSetup is not supported.");
    char uri[128];
    // The patterns take the same arguments in the same order. For stream 1 the path is /stream1,
    // or /stream1m for multicast.
    snprintf(uri, sizeof uri, form, local, proto.u16RtspPort, stream);
    char timeout[24];
    snprintf(timeout, sizeof timeout, "PT%dS", holds ? ve.s32SessionTimeout : 0);
    r.MediaUri = soap_new_tt__MediaUri(soap);
    // The text buffers live on the stack, while the answer is written after the return, hence the
    // copies in context memory.
    r.MediaUri->Uri = soap_strdup(soap, uri);
    r.MediaUri->InvalidAfterConnect = false;
    r.MediaUri->InvalidAfterReboot = false;
    r.MediaUri->Timeout = soap_strdup(soap, timeout);
    return SOAP_OK;
}

// No snapshot: a fault without detail.
SOAP_FMAC5 int SOAP_FMAC6 __trt__GetSnapshotUri(struct soap *, struct _trt__GetSnapshotUri *,
                                                struct _trt__GetSnapshotUriResponse &) {
    return SOAP_FAULT;
}
