// What every category handler shares: the operation text and its two
// fixed answers, the XML body through Mini-XML, and the answer documents.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ipc_dbg_log.h"
#include "ipc_isapi.h"

namespace {

const char kBodyElement[] = "ISAPI_BODY";

}  // namespace

extern "C" int ISAPI_Operation(Webs *wp, const char *pszCmd, char szOp[ISAPI_CMD_LEN]) {
    if (ISAPI_OperationText(pszCmd, szOp) != 0) {
        websError(wp, 200, "%s", "Missing undefine command operate");
        return -1;
    }
    return 0;
}

extern "C" int ISAPI_NoneOperate(Webs *wp, const char *pszFunc) {
    websError(wp, 200, "%s", "none command operate");
    IPC_DBG_LOG_Print(IPC_DBG_LOG_MODULE_WEBS, IPC_DBG_LOG_LEVEL_DEBUG, pszFunc, __LINE__, "none operate!\n");
    return -1;
}

extern "C" mxml_node_t *ISAPI_LoadBody(Webs *wp) {
    if (wp->input.servp == nullptr || wp->input.buflen == 0)
        return nullptr;
    // Mini-XML reports parse errors on stderr; a bad body is the client's.
    mxmlSetErrorCallback([](const char *) {});
    // Parsed inside an element of our own, so that a search from the tree
    // also finds the body's top element, with or without a declaration.
    // Mini-XML loses nodes on some malformed texts at the top level or in
    // the first start tag; inside an element whose tags are ours it does
    // not. A body that names that element is no body of a client's.
    if (strstr(wp->input.servp, kBodyElement) != nullptr)
        return nullptr;
    std::string text = std::string("<") + kBodyElement + ">" + wp->input.servp + "</" + kBodyElement + ">";
    // Values load whole: as plain text Mini-XML splits them at white space,
    // and a value read would end at its first word.
    return mxmlLoadString(MXML_NO_PARENT, text.c_str(), MXML_OPAQUE_CALLBACK);
}

extern "C" mxml_node_t *ISAPI_Find(mxml_node_t *top, const char *pszName) {
    if (top == nullptr || pszName == nullptr)
        return nullptr;
    return mxmlFindElement(top, top, pszName, nullptr, nullptr, MXML_DESCEND);
}

extern "C" int ISAPI_GetText(mxml_node_t *top, const char *pszName, char *pszOut, size_t len) {
    mxml_node_t *node = ISAPI_Find(top, pszName);
    if (node == nullptr || len == 0)
        return -1;
    const char *text = mxmlGetOpaque(node);
    if (text == nullptr)
        text = "";
    // White space around a value is layout, not part of it.
    size_t begin = 0, end = strlen(text);
    while (begin < end && isspace(static_cast<unsigned char>(text[begin])))
        begin++;
    while (end > begin && isspace(static_cast<unsigned char>(text[end - 1])))
        end--;
    snprintf(pszOut, len, "%.*s", static_cast<int>(end - begin), text + begin);
    return 0;
}

extern "C" int ISAPI_GetLong(mxml_node_t *top, const char *pszName, long *ps64Out) {
    char text[64];
    if (ISAPI_GetText(top, pszName, text, sizeof text) != 0)
        return -1;
    *ps64Out = strtol(text, nullptr, 10);
    return 0;
}

extern "C" void ISAPI_BeginXml(Webs *wp, int s32Status) {
    websSetStatus(wp, s32Status);
    websWriteHeaders(wp, -1, nullptr);
    websWriteHeader(wp, "Content-Type", "%s", "application/xml");
    websWriteEndHeaders(wp);
    websWrite(wp, "%s", ISAPI_XML_HEAD);
}

extern "C" void ISAPI_StatusDoc(Webs *wp, int s32Status, const char *pszRequestUrl) {
    ISAPI_BeginXml(wp, s32Status);
    websWrite(
        wp,
        "<ResponseStatus><RequestURL>%s</RequestURL><StatusCode>1</StatusCode><StatusString>OK</StatusString>"
        "<SessionId>R00001</SessionId></ResponseStatus>",
        pszRequestUrl);
    websDone(wp);
}

extern "C" void ISAPI_StatusDocForResult(Webs *wp, int s32SetResult, const char *pszRequestUrl) {
    ISAPI_StatusDoc(wp, s32SetResult == 0 ? 200 : 500, pszRequestUrl);
}

extern "C" void ISAPI_EmptyAnswer(Webs *wp, int s32Status, const char *pszChallenge) {
    websSetStatus(wp, s32Status);
    websWriteHeaders(wp, 0, nullptr);
    websWriteHeader(wp, "Content-Type", "%s", "application/xml");
    if (pszChallenge != nullptr && pszChallenge[0] != '\0')
        websWriteHeader(wp, "WWW-Authenticate", "%s", pszChallenge);
    websWriteEndHeaders(wp);
    websDone(wp);
}

extern "C" void ISAPI_XmlEscape(const char *pszIn, char *pszOut, size_t len) {
    if (len == 0)
        return;
    size_t n = 0;
    for (const char *p = pszIn != nullptr ? pszIn : ""; *p != '\0'; p++) {
        const char *rep = nullptr;
        switch (*p) {
            case '&':
                rep = "&amp;";
                break;
            case '<':
                rep = "&lt;";
                break;
            case '>':
                rep = "&gt;";
                break;
            case '"':
                rep = "&quot;";
                break;
            case '\'':
                rep = "&apos;";
                break;
            default:
                break;
        }
        size_t add = rep != nullptr ? strlen(rep) : 1;
        if (n + add >= len)
            break;  // never half an entity
        if (rep != nullptr)
            memcpy(pszOut + n, rep, add);
        else
            pszOut[n] = *p;
        n += add;
    }
    pszOut[n] = '\0';
}

extern "C" void SetBitValue(unsigned int *pu32Place, int nPos, int s32Value) {
    if (!(nPos < 8 && nPos >= 0)) {
        websErrorLog("assertion failed: nPos < 8 && nPos >= 0");
        return;
    }
    if (s32Value == 1)
        *pu32Place |= 1u << nPos;
    else if (s32Value == 0)
        *pu32Place &= ~(1u << nPos);
    else
        IPC_LOG_ERR(WEBS, "Set bit param error\n");
}
