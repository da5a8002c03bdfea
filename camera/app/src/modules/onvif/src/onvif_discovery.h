// WS-Discovery threads: "OnvifDiscovery" answers Probes on UDP 3702,
// "OnvifHelloBye" sends the announcements. Each ends within about a second
// of its run flag.
#pragma once

struct soap;

void ONVIF_DiscoveryProc();
void ONVIF_HelloByeProc();
// Sends one Hello (type other than 1) or one Bye (type 1) to the group.
void ONVIF_HelloBye(int s32Type);
// Reads one datagram from the discovery context and serves it through the
// dispatch; only a Probe's answer or fault is sent back.
int ONVIF_ServeDatagram(struct soap *soap);
