// Helpers of the ONVIF tests: the python3 client of tests/onvif_client.py and
// curl against the service port.
#pragma once

#include "test_support.h"

#include <string>

namespace onviftest {

inline std::string ClientPath() { return ipctest::SourceDir() + "/camera/app/src/modules/onvif/tests/onvif_client.py"; }

// "<status> <fault subcode>[ challenge]" of one request (see onvif_client.py).
inline std::string Gate(const std::string &args, int port = 8005) {
    std::string out = ipctest::Shell("/usr/bin/python3 " + ClientPath() + " --port " + std::to_string(port) + " " + args +
                                     " 2>&1");
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// The folder of the test's envelopes.
inline std::string Envelopes() { return ipctest::SourceDir() + "/camera/app/src/modules/onvif/tests/envelopes"; }

}  // namespace onviftest
