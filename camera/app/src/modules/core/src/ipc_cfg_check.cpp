// Checks of proposed records before they reach their owner, against the
// limits of the live option tables (which a loaded file may have moved).
// A check returns 0 or -1 and logs only sub-ids it does not know.
#include "ipc_cfg_group.h"
#include "ipc_cfg_option.h"

#include "ipc_dbg_log.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

// A text field of a caller's record, which may lack its terminator.
std::string Text(const char *field, size_t size) {
    // strnlen stops at size, so a 16-byte field filled to the brim becomes a 16-character string,
    // and std::string supplies the terminator that the address parser scans for.
    return std::string(field, strnlen(field, size));
}

// --- group 3 ---

int CheckEth(IPC_CFG_ETH_S *p) {
    // live serves only as a layout base: the range check measures how far an item lies from it and
    // reads the same distance into p. The stored values themselves are not compared.
    const IPC_CFG_ETH_S *live = &g_stCfgNetwork.stEth;
    if (IPC_CFG_CheckRange(g_astCfgEthOpt, live, p, "Ttl") != 0 || !IPC_CFG_IsBool(p->s32Dhcp))
        return -1;
    // With DHCP on, the addresses are accepted unread. With it off, all five must parse, and an
    // empty one fails because a part has to start with a digit.
    if (p->s32Dhcp == 0) {
        for (const char *addr : {p->szIpAddr, p->szSubMask, p->szGateway, p->szDns1, p->szDns2}) {
            if (IPC_CFG_CheckIpAddr(Text(addr, 16).c_str()) < 0)
                return -1;
        }
    }
    return 0;
}

int CheckProtocol(IPC_CFG_PROTOCOL_S *p) {
    const IPC_CFG_PROTOCOL_S *live = &g_stCfgNetwork.stProtocol;
    const char *serverKeys[] = {"HttpPort", "HttpsPort", "WsPort", "RtspPort", "OnvifPort"};
    for (const char *k : serverKeys) {
        if (IPC_CFG_CheckRange(g_astCfgProtocolOpt, live, p, k) != 0)
            return -1;
    }
    // Widened copies of the five server ports, compared with one another and then with each
    // multicast port.
    const unsigned server[] = {p->u16HttpPort, p->u16HttpsPort, p->u16WsPort, p->u16RtspPort,
                               p->u16OnvifPort};
    // Starting j at i + 1 compares each pair once and never a port with itself.
    for (size_t i = 0; i < 5; ++i) {
        for (size_t j = i + 1; j < 5; ++j) {
            if (server[i] == server[j])
                return -1;
        }
    }
    // The multicast ports may share a value with one another, not with a server.
    for (unsigned mult : {p->u32MainMultPort0, p->u32SubMultPort0, p->u32MainMultPort1, p->u32SubMultPort1}) {
        // These bounds are fixed here, so limits moved by a file have no effect on the multicast
        // ports.
        if (mult < 10 || mult > 65535)
            return -1;
        for (unsigned s : server) {
            if (mult == s)
                return -1;
        }
    }
    for (const char *k : {"RtspAuth", "OnvifAuth"}) {
        const IPC_CFG_OPTION_S *it = IPC_CFG_FindOption(g_astCfgProtocolOpt, k);
        // Only the upper limit is compared. The null test must come first, since
        // IPC_CFG_ItemNumber dereferences the item.
        if (it == nullptr || IPC_CFG_ItemNumber(it, live, p) > it->dMax)
            return -1;
    }
    return 0;
}

int CheckNtp(IPC_CFG_NTP_S *p) {
    const IPC_CFG_NTP_S *live = &g_stCfgNetwork.stNtp;
    if (IPC_CFG_CheckRange(g_astCfgNtpOpt, live, p, "Timezone") != 0 || !IPC_CFG_IsBool(p->u32Enable) ||
        IPC_CFG_CheckRange(g_astCfgNtpOpt, live, p, "RefTime") != 0) {
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int IPC_CFG_CheckIpAddr(const char *pszAddr) {
    if (pszAddr == nullptr)
        return -1;
    int parts[4];
    const char *s = pszAddr;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*s != '.')
                return -1;
            ++s;
        }
        if (!isdigit(static_cast<unsigned char>(*s)))
            return -1;
        int v = 0;
        while (isdigit(static_cast<unsigned char>(*s))) {
            v = v * 10 + (*s - '0');
            // Testing after each digit keeps v from overflowing on a long run of digits: it can
            // reach 2559 at most before the return.
            if (v > 255)
                return -1;
            ++s;
        }
        if (v > 255)
            return -1;
        parts[i] = v;
    }
    // Anything after the fourth part, even a space, refuses the text.
    if (*s != '\0')
        return -1;
    int a = parts[0];
    if (a >= 1 && a <= 126)
        return 1;
    if (a >= 128 && a <= 191)
        return 2;
    if (a >= 192 && a <= 223)
        return 3;
    if (a >= 224 && a <= 239)
        return 4;
    return 0;
}

int IPC_CFG_CheckRange(IPC_CFG_OPTION_S *pstTable, const void *pLive, const void *pParam,
                       const char *pszName) {
    // The lookup is made on every call, so limits changed by a loaded file take effect at once.
    const IPC_CFG_OPTION_S *it = IPC_CFG_FindOption(pstTable, pszName);
    if (it == nullptr) {
        IPC_LOG_ERR(CONFIG, "no option %s\n", pszName);
        return -1;
    }
    return IPC_CFG_ItemInLimits(it, pLive, pParam);
}

int IPC_CFG_CheckRanges(IPC_CFG_OPTION_S *pstTable, const void *pLive, const void *pParam,
                        std::initializer_list<const char *> names) {
    // Stops at the first item that fails; an empty list passes.
    for (const char *name : names) {
        if (IPC_CFG_CheckRange(pstTable, pLive, pParam, name) != 0)
            return -1;
    }
    return 0;
}

namespace {

// One limit of a named numeric item.
int CheckBound(IPC_CFG_OPTION_S *table, const void *live, const void *param, const char *name, bool max) {
    const IPC_CFG_OPTION_S *it = IPC_CFG_FindOption(table, name);
    // For types after FLOAT the limits are sizes or counts, not bounds of a value, so such an item
    // is treated as missing.
    if (it == nullptr || it->enType > IPC_CFG_DATA_TYPE_FLOAT) {
        IPC_LOG_ERR(CONFIG, "no option %s\n", name);
        return -1;
    }
    double v = IPC_CFG_ItemNumber(it, live, param);
    return (max ? v <= it->dMax : v >= it->dMin) ? 0 : -1;
}

}  // namespace

int IPC_CFG_CheckMax(IPC_CFG_OPTION_S *pstTable, const void *pLive, const void *pParam, const char *pszName) {
    return CheckBound(pstTable, pLive, pParam, pszName, true);
}

int IPC_CFG_CheckMin(IPC_CFG_OPTION_S *pstTable, const void *pLive, const void *pParam, const char *pszName) {
    return CheckBound(pstTable, pLive, pParam, pszName, false);
}

// Normalises the record in place (sensor 0 and its main stream always on,
// streams of an absent second sensor off) before judging it.
int IPC_CFG_CheckCapabilityCfg(int, int, void *pParam) {
    auto *p = static_cast<IPC_CFG_CAPABILITY_S *>(pParam);
    const IPC_CFG_CAPABILITY_S *live = &g_stCfgCapability;
    IPC_CFG_OPTION_S *opt = g_astCfgCapabilityOpt;

    // These edits stay in the caller's record even when the check goes on to refuse it.
    p->u8SnsEnable |= 0x1;
    p->u8StreamEnable |= 0x1;
    // Bit 0 governs the rest: 0x2 without it becomes 0, while 0x3 is kept.
    if ((p->u8VoutEnable & 0x1) == 0)
        p->u8VoutEnable = 0;

    bool dual = false;
    // Bit 0 was set above, so 1 means sensor 0 alone. Clearing bits 2 and 3 turns a stream mask of
    // 0xF into 0x3.
    if (p->u8SnsEnable == 1) {
        p->u8TOFSns = 0;
        p->u8StreamEnable &= static_cast<unsigned char>(~0xCu);
    } else if (p->u8SnsEnable & 0x2) {
        // With the second sensor on, 0 forces stream bit 2 on and leaves bit 3 as given, while 1
        // turns both off.
        if (p->u8TOFSns == 0) {
            p->u8StreamEnable |= 0x4;
        } else if (p->u8TOFSns == 1) {
            p->u8StreamEnable &= static_cast<unsigned char>(~0xCu);
        }
        dual = true;
    } else {
        // Reached when bit 1 is clear but a higher bit is set, as in 0x5; dual then stays false.
        p->u8StreamEnable &= static_cast<unsigned char>(~0xCu);
    }

    if (IPC_CFG_CheckRange(opt, live, p, "VoutEnable") != 0 ||
        IPC_CFG_CheckRange(opt, live, p, "CvaEnable") != 0 || (p->u8CvaEnable & 0x7) != 0 ||
        IPC_CFG_CheckRange(opt, live, p, "NNSize") != 0) {
        return -1;
    }
    // AlarmViDev has a choice only with two sensors. With one, it and both picture-in-picture
    // flags must be 0.
    if (dual)
        return IPC_CFG_CheckRange(opt, live, p, "AlarmViDev");
    return (p->u32AlarmViDev == 0 && p->u8VencPicInPic == 0 && p->u8VoutPicInPic == 0) ? 0 : -1;
}

int IPC_CFG_CheckCapabilityLoad(void) {
    // The live record is passed as the proposal, so the normalisation is applied directly to the
    // stored values.
    if (IPC_CFG_CheckCapabilityCfg(0, 0, &g_stCfgCapability) != 0) {
        IPC_LOG_ERR(CONFIG, "check capability error\n");
        return -1;
    }
    return 0;
}

int IPC_CFG_CheckRebootCfg(int, int, void *pParam) {
    for (const char *k : {"Enable", "Week", "Clock"}) {
        if (IPC_CFG_CheckRange(g_astCfgRebootOpt, &g_stCfgReboot, pParam, k) != 0)
            return -1;
    }
    return 0;
}

int IPC_CFG_CheckNetworkCfg(int, int s32SubId, void *pParam) {
    // The sub-id decides the cast, so pParam must point to the record type that belongs to it.
    switch (s32SubId) {
        case IPC_CFG_NETWORK_ETH:
            return CheckEth(static_cast<IPC_CFG_ETH_S *>(pParam));
        case IPC_CFG_NETWORK_WIFI:
            return 0;
        case IPC_CFG_NETWORK_PROTOCOL:
            return CheckProtocol(static_cast<IPC_CFG_PROTOCOL_S *>(pParam));
        case IPC_CFG_NETWORK_NTP:
            return CheckNtp(static_cast<IPC_CFG_NTP_S *>(pParam));
        default:
            IPC_LOG_ERR(CONFIG, "network not support id(%d)\n", s32SubId);
            return -1;
    }
}

int IPC_CFG_CheckUsersCfg(int, int, void *pParam) {
    auto *p = static_cast<IPC_CFG_USERS_S *>(pParam);
    // The count indexes the user array, whatever limits a file gave it.
    if (IPC_CFG_CheckRange(g_astCfgUsersOpt, &g_stCfgUsers, p, "UserNum") != 0 ||
        p->u32UserNum > IPC_CFG_USER_MAX) {
        return -1;
    }
    const IPC_CFG_OPTION_S *level = IPC_CFG_FindOption(g_astCfgUsersOpt, "AdminLevel");
    if (level == nullptr)
        return -1;
    // The count was bounded above, so i stays inside astUser. One item, AdminLevel, lends its
    // limits to every user's level.
    for (unsigned i = 0; i < p->u32UserNum; ++i) {
        double v = p->astUser[i].s32Level;
        if (v < level->dMin || v > level->dMax)
            return -1;
    }
    return 0;
}

int IPC_CFG_CheckUsersLoad(void) {
    // A file may widen the limit of the count past the array it indexes.
    if (g_stCfgUsers.u32UserNum > IPC_CFG_USER_MAX)
        g_stCfgUsers.u32UserNum = IPC_CFG_USER_MAX;
    return 0;
}
