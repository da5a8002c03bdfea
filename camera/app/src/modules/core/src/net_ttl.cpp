// The system's default IPv4 TTL, read and written in the kernel's table
// directly (what "cat" and "echo >" of the file would do, without a shell).
#include "net_eth.h"
#include "net_log.h"

#include <cstdio>
#include <string>

namespace {
FILE *OpenTtl(const char *mode) {
    char path[512];
    if (net_proc_path("/proc/sys/net/ipv4/ip_default_ttl", path, sizeof path) == nullptr)
        return nullptr;
    std::string m = std::string(mode) + "e";  // close-on-exec
    return fopen(path, m.c_str());
}
}  // namespace

extern "C" int get_ipv4_ttl(void) {
    FILE *f = OpenTtl("r");
    if (f == nullptr) {
        NET_LOG_ERR("popen err");
        return 0;
    }
    int ttl = 0;
    if (fscanf(f, "%d", &ttl) != 1)
        ttl = 0;
    fclose(f);
    NET_LOG_DBG("Get ipv4 ttl %d\n", ttl);
    return ttl;
}

extern "C" int set_ipv4_ttl(int ttl) {
    if (ttl < 1 || ttl > 255)
        return -1;
    FILE *f = OpenTtl("w");
    if (f == nullptr) {
        NET_LOG_ERR("popen err");
        return -1;
    }
    fprintf(f, "%d\n", ttl);
    // The kernel refuses a value on the write itself, seen at the flush.
    return fclose(f) == 0 ? 0 : -1;
}
