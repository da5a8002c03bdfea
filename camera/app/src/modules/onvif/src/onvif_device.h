// Helpers of the device service's handlers.
#pragma once

#include <stddef.h>

struct soap;

// "http://<local address of the connection>:<OnvifPort>"; 0, or -1 logged
// under pszFunc.
int ONVIF_ServiceBase(struct soap *soap, const char *pszFunc, char *pszBase, size_t len);
// Whether a POSIX-style time zone text is one the camera accepts.
bool ONVIF_ParseTimeZone(const char *pszTz);
