/* gSOAP interface header of the camera's ONVIF server: what the camera
 * serves, nothing more. soapcpp2 reads it at build time (SOAP 1.2, server
 * side, C++); each service has a header of its own, imported below.
 *
 * The namespace table the program uses is src/onvif_nsmap.cpp, not the one
 * soapcpp2 writes: it also binds prefixes that only appear inside literal
 * texts and two prefixes for the media2 namespace. */


/* WS-Security (UsernameToken) and WS-Discovery 2005/04 over WS-Addressing
 * 2004/08, from gSOAP's imports. */
#import "wsse.h"
#import "wsdd10.h"

/* WS-Addressing 2005/08 header blocks, as .NET-based clients send them (often
 * marked mustUnderstand). gSOAP's wsa5.h cannot be imported beside wsa.h
 * (both declare the addressing fault), so the five blocks are declared here. */
//gsoap wsa5 schema namespace: http://www.w3.org/2005/08/addressing
//gsoap wsa5 schema elementForm: qualified
//gsoap wsa5 schema attributeForm: unqualified

struct wsa5__EndpointReferenceType {
    char *Address 1;
};

struct wsa5__RelatesToType {
    char *__item;
    @char *RelationshipType 0;
};

struct SOAP_ENV__Header {
    mustUnderstand char *wsa5__MessageID 0;
    mustUnderstand struct wsa5__RelatesToType *wsa5__RelatesTo 0;
    mustUnderstand struct wsa5__EndpointReferenceType *wsa5__ReplyTo 0;
    mustUnderstand char *wsa5__To 0;
    mustUnderstand char *wsa5__Action 0;
};

/* ONVIF namespaces. Services add their operations in their own headers. */
//gsoap tt schema namespace: http://www.onvif.org/ver10/schema
//gsoap tt schema elementForm: qualified
//gsoap tt schema attributeForm: unqualified
//gsoap ter schema namespace: http://www.onvif.org/ver10/error
//gsoap tds service namespace: http://www.onvif.org/ver10/device/wsdl
//gsoap tds schema namespace: http://www.onvif.org/ver10/device/wsdl
//gsoap tds schema elementForm: qualified
//gsoap tds schema attributeForm: unqualified
//gsoap tev schema namespace: http://www.onvif.org/ver10/events/wsdl
//gsoap timg schema namespace: http://www.onvif.org/ver20/imaging/wsdl
//gsoap tptz schema namespace: http://www.onvif.org/ver20/ptz/wsdl
//gsoap trt schema namespace: http://www.onvif.org/ver10/media/wsdl
//gsoap ns1 schema namespace: http://www.onvif.org/ver20/media/wsdl
//gsoap tns1 schema namespace: http://www.onvif.org/ver10/topics
//gsoap wstop schema namespace: http://docs.oasis-open.org/wsn/t-1
//gsoap wsnt schema namespace: http://docs.oasis-open.org/wsn/b-2

/* Services. */
#import "onvif_tdn.h"
#import "onvif_trt.h"
#import "onvif_trt_settings.h"
#import "onvif_tds.h"
#import "onvif_tds_network.h"
/* PTZ and event services. */
#import "onvif_tptz.h"
#import "onvif_tev.h"
/* Imaging service. */
#import "onvif_timg.h"
/* Media2 service. */
#import "onvif_tr2.h"
