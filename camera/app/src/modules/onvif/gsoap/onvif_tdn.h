/* Discovery proxy (remote discovery) operations of the ver10 network
 * namespace: the camera is no proxy and answers each with a fault. */

//gsoap tdn service name: RemoteDiscovery
//gsoap tdn service style: document
//gsoap tdn service encoding: literal
//gsoap tdn service namespace: http://www.onvif.org/ver10/network/wsdl
//gsoap tdn schema namespace: http://www.onvif.org/ver10/network/wsdl
//gsoap tdn schema elementForm: qualified
//gsoap tdn schema attributeForm: unqualified

//gsoap tdn service method-action: Hello http://www.onvif.org/ver10/network/wsdl/Hello
int __tdn__Hello(struct wsdd__HelloType tdn__Hello, struct wsdd__ResolveType &tdn__HelloResponse);
//gsoap tdn service method-action: Bye http://www.onvif.org/ver10/network/wsdl/Bye
int __tdn__Bye(struct wsdd__ByeType tdn__Bye, struct wsdd__ResolveType &tdn__ByeResponse);
//gsoap tdn service method-action: Probe http://www.onvif.org/ver10/network/wsdl/Probe
int __tdn__Probe(struct wsdd__ProbeType tdn__Probe, struct wsdd__ProbeMatchesType &tdn__ProbeResponse);
