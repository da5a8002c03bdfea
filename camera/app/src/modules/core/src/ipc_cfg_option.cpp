// Option schemas: defaults, JSON encoding and decoding of records, printing.
//
// Integers are written as signed 32-bit numbers (4294967295 as -1), which
// stored files rely on; a U32 reads a negative number back as the unsigned
// value it stands for, so such values and defaults survive a reload.
#include "ipc_cfg_option.h"

#include "ipc_dbg_log.h"

#include <cJSON.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// Indexed by the type enumerators, so the order must follow them. The names are written to files
// as "Data-Type" and compared on load, so renaming one makes existing files log a mismatch.
const char *const kTypeNames[IPC_CFG_DATA_TYPE_BUTT] = {"U32",   "U16",   "U8",     "S32",    "S16",
                                                        "S8",    "FLOAT", "STRING", "ARRSTR", "TIME",
                                                        "POINT", "USER",  "RECT",   "MASK"};

// Two to the power 32, the distance between the signed and unsigned readings of the same 32 bits.
constexpr double kTwo32 = 4294967296.0;

// This and the next two tests rely on the enumerators' order: the unsigned types first, then the
// signed ones, then FLOAT. A type inserted among them would be classified by its position.
bool IsInteger(IPC_CFG_DATA_TYPE_E t) {
    return t >= IPC_CFG_DATA_TYPE_U32 && t <= IPC_CFG_DATA_TYPE_S8;
}
bool IsUnsigned(IPC_CFG_DATA_TYPE_E t) {
    return t <= IPC_CFG_DATA_TYPE_U8;
}
bool IsNumeric(IPC_CFG_DATA_TYPE_E t) {
    return t >= IPC_CFG_DATA_TYPE_U32 && t <= IPC_CFG_DATA_TYPE_FLOAT;
}

// Passwords and keys are never printed in the clear.
bool IsSecret(const char *name) {
    // Only the end of the name counts, in any case: "WifiPsk" and "adminpassword" match, "PskMode"
    // does not. The length test keeps the pointer from starting before the name.
    size_t n = strlen(name);
    auto endsWith = [&](const char *suffix) {
        size_t s = strlen(suffix);
        return n >= s && strcasecmp(name + n - s, suffix) == 0;
    };
    return endsWith("Psk") || endsWith("Password") || endsWith("Passwd");
}

// Element counts and string sizes held in limits.
size_t LimitCount(double v) {
    // Written as a negation so that NaN gives 0 as well. The cap keeps the cast defined for huge
    // values; a fraction is dropped, so 2.9 counts as 2.
    if (!(v > 0))
        return 0;
    if (v > 1e6)
        return 1000000;
    return static_cast<size_t>(v);
}

// A double holds every 32-bit integer exactly, so one return type serves all numeric fields. A
// FLOAT item is stored as a double, and its record field must be declared as one. Types that are
// not numeric read as 0.
double ReadNumber(IPC_CFG_DATA_TYPE_E t, const void *p) {
    switch (t) {
        case IPC_CFG_DATA_TYPE_U32:
            return *static_cast<const uint32_t *>(p);
        case IPC_CFG_DATA_TYPE_U16:
            return *static_cast<const uint16_t *>(p);
        case IPC_CFG_DATA_TYPE_U8:
            return *static_cast<const uint8_t *>(p);
        case IPC_CFG_DATA_TYPE_S32:
            return *static_cast<const int32_t *>(p);
        case IPC_CFG_DATA_TYPE_S16:
            return *static_cast<const int16_t *>(p);
        case IPC_CFG_DATA_TYPE_S8:
            return *static_cast<const int8_t *>(p);
        case IPC_CFG_DATA_TYPE_FLOAT:
            return *static_cast<const double *>(p);
        default:
            return 0;
    }
}

// Stores an integer at the field's width (the low bits, as a C cast would).
void StoreInteger(IPC_CFG_DATA_TYPE_E t, void *p, double v) {
    // The clamp keeps the conversion to int64_t defined. Going through int64_t then wraps
    // negatives modulo 2^32: -1 becomes 0xFFFFFFFF, and 300 stored in a U8 becomes 44. NaN must
    // not arrive here; the callers replace it with the default first.
    if (v > kTwo32)
        v = kTwo32;
    if (v < -kTwo32)
        v = -kTwo32;
    auto bits = static_cast<uint32_t>(static_cast<int64_t>(v));
    switch (t) {
        case IPC_CFG_DATA_TYPE_U32:
            *static_cast<uint32_t *>(p) = bits;
            break;
        case IPC_CFG_DATA_TYPE_U16:
            *static_cast<uint16_t *>(p) = static_cast<uint16_t>(bits);
            break;
        case IPC_CFG_DATA_TYPE_U8:
            *static_cast<uint8_t *>(p) = static_cast<uint8_t>(bits);
            break;
        case IPC_CFG_DATA_TYPE_S32:
            *static_cast<int32_t *>(p) = static_cast<int32_t>(bits);
            break;
        case IPC_CFG_DATA_TYPE_S16:
            *static_cast<int16_t *>(p) = static_cast<int16_t>(bits);
            break;
        case IPC_CFG_DATA_TYPE_S8:
            *static_cast<int8_t *>(p) = static_cast<int8_t>(bits);
            break;
        default:
            break;
    }
}

// The default text as a number of the item's kind: unsigned types read it
// unsigned (decimal, 0x hex, leading-0 octal), signed types with a sign.
double DefaultNumber(const IPC_CFG_OPTION_S *it) {
    const char *d = it->szDefault;
    if (it->enType == IPC_CFG_DATA_TYPE_FLOAT)
        return strtod(d, nullptr);
    if (IsUnsigned(it->enType)) {
        // strtoull accepts a minus sign and wraps, so "-1" gives 4294967295 after the mask. Text
        // without a number gives 0.
        unsigned long long v = strtoull(d, nullptr, 0);
        return static_cast<double>(v & 0xFFFFFFFFull);
    }
    return static_cast<double>(strtoll(d, nullptr, 0));
}

// Both comparisons are false for NaN, which the decoder relies on to send a value that is not a
// number to the default.
bool InLimits(const IPC_CFG_OPTION_S *it, double v) {
    return v >= it->dMin && v <= it->dMax;
}

double TruncSaturate32(double v) {
    // Drops the fraction before saturating: -2.7 becomes -2 and 3000000000 becomes 2147483647, so
    // a later cast to a 32-bit int is defined.
    v = std::trunc(v);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return v;
}

// A JSON number as the value of an integer item (see the file comment).
double JsonInteger(IPC_CFG_DATA_TYPE_E t, double d) {
    if (t == IPC_CFG_DATA_TYPE_U32) {
        d = std::trunc(d);
        // -1 becomes 4294967295, while 4000000000 is kept as it is. A number below INT32_MIN stays
        // negative and is left for the limit test or clamp in the caller.
        if (d < 0 && d >= INT32_MIN)
            d += kTwo32;
        return d;
    }
    return TruncSaturate32(d);
}

void CopyCut(char *dst, size_t size, const char *src) {
    // snprintf always terminates within size, cutting the text if needed; with no room at all
    // there is nothing to terminate. A null source is stored as an empty string.
    if (size == 0)
        return;
    snprintf(dst, size, "%s", src ? src : "");
}

std::string Bounded(const char *p, size_t max) {
    // Reads at most max bytes, so a field without a terminator is not overrun.
    return std::string(p, strnlen(p, max));
}

// ---- element types: text forms ----

std::string ElementText(IPC_CFG_DATA_TYPE_E t, const void *base, size_t i, bool maskSecrets) {
    // The formats here must mirror those in ParseElement, since this text is what a file holds and
    // what is read back on load.
    char buf[128];
    switch (t) {
        case IPC_CFG_DATA_TYPE_TIME: {
            const auto &e = static_cast<const IPC_CFG_TIME_S *>(base)[i];
            // Seconds since midnight are split into hours, minutes and seconds without padding:
            // enabled from 0 to 86399 gives "1-0:0:0-23:59:59".
            snprintf(buf, sizeof buf, "%d-%d:%d:%d-%d:%d:%d", static_cast<int>(e.u32Enable),
                     static_cast<int>(e.u32Start / 3600), static_cast<int>(e.u32Start % 3600 / 60),
                     static_cast<int>(e.u32Start % 60), static_cast<int>(e.u32End / 3600),
                     static_cast<int>(e.u32End % 3600 / 60), static_cast<int>(e.u32End % 60));
            break;
        }
        case IPC_CFG_DATA_TYPE_POINT: {
            const auto &e = static_cast<const IPC_CFG_POINT_S *>(base)[i];
            snprintf(buf, sizeof buf, "%d-%d", e.s32X, e.s32Y);
            break;
        }
        case IPC_CFG_DATA_TYPE_USER: {
            const auto &e = static_cast<const IPC_CFG_USER_S *>(base)[i];
            std::string name = Bounded(e.szName, sizeof e.szName);
            // The masked form still tells a set password from an empty one, and its fixed length
            // does not give the real length away.
            std::string psk = maskSecrets ? (e.szPsk[0] ? "******" : "") : Bounded(e.szPsk, sizeof e.szPsk);
            snprintf(buf, sizeof buf, "%s,%s,%u,%d", name.c_str(), psk.c_str(), e.u32Right, e.s32Level);
            break;
        }
        case IPC_CFG_DATA_TYPE_RECT: {
            const auto &e = static_cast<const IPC_CFG_RECT_S *>(base)[i];
            // Sizes above 32767 come out negative, 40000 as -25536; the parser casts back to
            // unsigned and recovers them.
            snprintf(buf, sizeof buf, "%d-%d:%hd-%hd", e.s32X, e.s32Y, static_cast<short>(e.u16Width),
                     static_cast<short>(e.u16Height));
            break;
        }
        case IPC_CFG_DATA_TYPE_MASK: {
            const auto &e = static_cast<const IPC_CFG_MASK_AREA_S *>(base)[i];
            snprintf(buf, sizeof buf, "%d,%hd-%hd:%hd-%hd", e.u8Enable, static_cast<short>(e.u16X),
                     static_cast<short>(e.u16Y), static_cast<short>(e.u16Width),
                     static_cast<short>(e.u16Height));
            break;
        }
        default:
            buf[0] = '\0';
            break;
    }
    return buf;
}

// "name,password,right,level": name up to the first comma, right and level
// after the last two, the password everything between, so that a password
// holding commas reads back whole. Name and password cut to 15 characters.
bool ParseUser(const char *s, IPC_CFG_USER_S *u) {
    // For "admin,a,b,1,3", c1 is the comma after "admin" and cl the one before 3. The backward
    // scan stops at the comma before 1, which leaves "a,b" as the password.
    const char *c1 = strchr(s, ',');
    const char *cl = strrchr(s, ',');
    if (c1 == nullptr || cl == c1)
        return false;
    const char *c2 = cl - 1;
    while (c2 > c1 && *c2 != ',')
        --c2;
    // Reaching the first comma means there were only two, so one of the four parts is absent.
    if (c2 == c1)
        return false;
    unsigned int right = 0;
    int level = 0;
    // Both numbers must parse before any field is written, so a malformed text leaves the user as
    // it was.
    if (sscanf(c2 + 1, "%u,%d", &right, &level) != 2)
        return false;
    std::string name(s, static_cast<size_t>(c1 - s));
    std::string psk(c1 + 1, static_cast<size_t>(c2 - c1 - 1));
    CopyCut(u->szName, sizeof u->szName, name.c_str());
    CopyCut(u->szPsk, sizeof u->szPsk, psk.c_str());
    u->u32Right = right;
    u->s32Level = level;
    return true;
}

// Each case reads into locals and writes the element only when every part matched; on false the
// element keeps its old value. sscanf does not look beyond the last part, so trailing text is
// ignored.
bool ParseElement(IPC_CFG_DATA_TYPE_E t, void *base, size_t i, const char *s) {
    switch (t) {
        case IPC_CFG_DATA_TYPE_TIME: {
            int en, sh, sm, ss, eh, em, es;
            if (sscanf(s, "%d-%d:%d:%d-%d:%d:%d", &en, &sh, &sm, &ss, &eh, &em, &es) != 7)
                return false;
            auto &e = static_cast<IPC_CFG_TIME_S *>(base)[i];
            e.u32Enable = static_cast<unsigned>(en);
            // Back to seconds since midnight: 8:30:15 becomes 28800 + 1800 + 15 = 30615.
            e.u32Start = static_cast<unsigned>(sh * 3600 + sm * 60 + ss);
            e.u32End = static_cast<unsigned>(eh * 3600 + em * 60 + es);
            return true;
        }
        case IPC_CFG_DATA_TYPE_POINT: {
            int x, y;
            // The dash between the numbers is a literal, so signs still work: "-5-10" reads as -5
            // and 10, "5--3" as 5 and -3.
            if (sscanf(s, "%d-%d", &x, &y) != 2)
                return false;
            auto &e = static_cast<IPC_CFG_POINT_S *>(base)[i];
            e.s32X = x;
            e.s32Y = y;
            return true;
        }
        case IPC_CFG_DATA_TYPE_USER:
            return ParseUser(s, &static_cast<IPC_CFG_USER_S *>(base)[i]);
        case IPC_CFG_DATA_TYPE_RECT: {
            int x, y;
            short w, h;
            if (sscanf(s, "%d-%d:%hd-%hd", &x, &y, &w, &h) != 4)
                return false;
            auto &e = static_cast<IPC_CFG_RECT_S *>(base)[i];
            e.s32X = x;
            e.s32Y = y;
            // Undoes the signed form used in the text: -25536 becomes 40000 again.
            e.u16Width = static_cast<unsigned short>(w);
            e.u16Height = static_cast<unsigned short>(h);
            return true;
        }
        case IPC_CFG_DATA_TYPE_MASK: {
            int en;
            short x, y, w, h;
            if (sscanf(s, "%d,%hd-%hd:%hd-%hd", &en, &x, &y, &w, &h) != 5)
                return false;
            auto &e = static_cast<IPC_CFG_MASK_AREA_S *>(base)[i];
            e.u8Enable = static_cast<unsigned char>(en);
            e.u16X = static_cast<unsigned short>(x);
            e.u16Y = static_cast<unsigned short>(y);
            e.u16Width = static_cast<unsigned short>(w);
            e.u16Height = static_cast<unsigned short>(h);
            return true;
        }
        default:
            return false;
    }
}

// Element arrays take their defaults from here; the table's default text plays no part in them.
void DefaultElement(IPC_CFG_DATA_TYPE_E t, void *base, size_t i) {
    switch (t) {
        case IPC_CFG_DATA_TYPE_TIME:
            // Enabled for the whole day, from second 0 to 86399.
            static_cast<IPC_CFG_TIME_S *>(base)[i] = {1, 0, 86399};
            break;
        case IPC_CFG_DATA_TYPE_POINT:
            // The points are spread along y by index: (0,0), (0,20), (0,40) and so on, so that no
            // two coincide.
            static_cast<IPC_CFG_POINT_S *>(base)[i] = {0, static_cast<int>(20 * i)};
            break;
        case IPC_CFG_DATA_TYPE_USER:
            static_cast<IPC_CFG_USER_S *>(base)[i] = {"", "", 0, 3};
            break;
        case IPC_CFG_DATA_TYPE_RECT:
            static_cast<IPC_CFG_RECT_S *>(base)[i] = {0, 0, 1920, 1080};
            break;
        case IPC_CFG_DATA_TYPE_MASK:
            // Disabled, at the origin, and one by one in size.
            static_cast<IPC_CFG_MASK_AREA_S *>(base)[i] = {0, 0, 0, 1, 1};
            break;
        default:
            break;
    }
}

bool IsElementArray(IPC_CFG_DATA_TYPE_E t) {
    // Depends on these five types standing together in the enumeration, from TIME to MASK.
    return t >= IPC_CFG_DATA_TYPE_TIME && t <= IPC_CFG_DATA_TYPE_MASK;
}

std::string PropertyKey(const char *name) {
    // The schema of an item sits beside its value under this derived key: "HoldTime" has
    // "HoldTimeProperty".
    return std::string(name) + "Property";
}

}  // namespace

extern "C" const char *IPC_CFG_DataTypeName(int s32Type) {
    // BUTT is the number of types and so already out of range as an index.
    if (s32Type < 0 || s32Type >= IPC_CFG_DATA_TYPE_BUTT)
        return nullptr;
    return kTypeNames[s32Type];
}

extern "C" int IPC_CFG_OptionCount(const IPC_CFG_OPTION_S *pstTable) {
    int n = 0;
    // Counts rows up to the null name and leaves that row out; a null table counts as 0.
    while (pstTable != nullptr && pstTable[n].pszName != nullptr)
        ++n;
    return n;
}

extern "C" IPC_CFG_OPTION_S *IPC_CFG_FindOption(IPC_CFG_OPTION_S *pstTable, const char *pszName) {
    // Returns a pointer into the live table, so a caller sees the current limits and can change
    // them through it. The comparison is exact, and the first match wins. pszName must not be
    // null.
    for (IPC_CFG_OPTION_S *it = pstTable; it != nullptr && it->pszName != nullptr; ++it) {
        if (strcmp(it->pszName, pszName) == 0)
            return it;
    }
    return nullptr;
}

// ---- defaults ----

extern "C" void IPC_CFG_LoadDefValueItem(IPC_CFG_OPTION_S *it) {
    if (it == nullptr || it->pValue == nullptr)
        return;
    IPC_CFG_DATA_TYPE_E t = it->enType;
    if (IsInteger(t)) {
        StoreInteger(t, it->pValue, DefaultNumber(it));
    } else if (t == IPC_CFG_DATA_TYPE_FLOAT) {
        *static_cast<double *>(it->pValue) = DefaultNumber(it);
    } else if (t == IPC_CFG_DATA_TYPE_STRING || t == IPC_CFG_DATA_TYPE_ARRSTR) {
        // For strings dMax is the buffer size including the terminator; for ARRSTR dMin is the
        // number of strings, laid end to end. With dMin 4 and dMax 16, string 2 starts at byte 32.
        size_t max = LimitCount(it->dMax);
        // A buffer of one byte could hold only the terminator.
        if (max <= 1) {
            IPC_LOG_ERR(CONFIG, "string addr can't be null and the upper limit must greater than 1\n");
            return;
        }
        size_t count = t == IPC_CFG_DATA_TYPE_STRING ? 1 : LimitCount(it->dMin);
        for (size_t i = 0; i < count; ++i)
            CopyCut(static_cast<char *>(it->pValue) + i * max, max, it->szDefault);
    } else if (IsElementArray(t)) {
        // For element arrays dMax is the number of elements.
        size_t count = LimitCount(it->dMax);
        for (size_t i = 0; i < count; ++i)
            DefaultElement(t, it->pValue, i);
    } else {
        IPC_LOG_ERR(CONFIG, "unknown data type\n");
    }
}

extern "C" void IPC_CFG_LoadDefValue(IPC_CFG_OPTION_S *pstTable) {
    for (IPC_CFG_OPTION_S *it = pstTable; it != nullptr && it->pszName != nullptr; ++it) {
        IPC_CFG_LoadDefValueItem(it);
    }
}

// ---- live fields to JSON ----

extern "C" int IPC_CFG_DataToJsonByOptionsItem(const IPC_CFG_OPTION_S *it, cJSON *pstObj) {
    if (it == nullptr || pstObj == nullptr || it->pValue == nullptr)
        return -1;
    IPC_CFG_DATA_TYPE_E t = it->enType;
    cJSON *value = nullptr;
    if (IsInteger(t)) {
        // A live value outside its limits is written to the JSON as its default; the field itself
        // is left alone.
        double v = ReadNumber(t, it->pValue);
        if (!InLimits(it, v))
            v = DefaultNumber(it);
        // The file format: every integer as a signed 32-bit number.
        auto bits = static_cast<uint32_t>(static_cast<int64_t>(v));
        value = cJSON_CreateNumber(static_cast<int32_t>(bits));
    } else if (t == IPC_CFG_DATA_TYPE_FLOAT) {
        // Same rule as for integers, but with the value written as a plain double and no 32-bit
        // conversion.
        double v = ReadNumber(t, it->pValue);
        value = cJSON_CreateNumber(InLimits(it, v) ? v : DefaultNumber(it));
    } else if (t == IPC_CFG_DATA_TYPE_STRING) {
        value =
            cJSON_CreateString(Bounded(static_cast<const char *>(it->pValue), LimitCount(it->dMax)).c_str());
    } else if (t == IPC_CFG_DATA_TYPE_ARRSTR) {
        value = cJSON_CreateArray();
        size_t max = LimitCount(it->dMax);
        for (size_t i = 0, n = LimitCount(it->dMin); i < n; ++i) {
            std::string s = Bounded(static_cast<const char *>(it->pValue) + i * max, max);
            cJSON_AddItemToArray(value, cJSON_CreateString(s.c_str()));
        }
    } else if (IsElementArray(t)) {
        value = cJSON_CreateArray();
        for (size_t i = 0, n = LimitCount(it->dMax); i < n; ++i) {
            // Passwords go out unmasked because this text is loaded again: asterisks in the file
            // would become the password.
            cJSON_AddItemToArray(value, cJSON_CreateString(ElementText(t, it->pValue, i, false).c_str()));
        }
    } else {
        IPC_LOG_ERR(CONFIG, "unknown data type\n");
        return -1;
    }
    // The object takes ownership of value. cJSON appends without looking for an existing key, so
    // encoding the same item twice into one object leaves duplicates.
    cJSON_AddItemToObject(pstObj, it->pszName, value);

    // The schema travels with the value, which is how a stored file can later move the limits,
    // default or description in the live table.
    cJSON *prop = cJSON_CreateObject();
    cJSON_AddStringToObject(prop, "Data-Type", kTypeNames[t]);
    cJSON_AddStringToObject(prop, "RW-Mode", it->u32RwMode == IPC_CFG_RO ? "ro" : "rw");
    cJSON_AddNumberToObject(prop, "Min", it->dMin);
    cJSON_AddNumberToObject(prop, "Max", it->dMax);
    if (IsNumeric(t)) {
        double d;
        if (t == IPC_CFG_DATA_TYPE_FLOAT) {
            d = strtod(it->szDefault, nullptr);
        } else {
            // Unsigned reading, negated for a leading "-": 4294967295 stays itself.
            const char *s = it->szDefault;
            // strtoull would skip these blanks itself, but the sign has to be found here first.
            while (*s == ' ' || *s == '\t')
                ++s;
            bool neg = *s == '-';
            // "-20" is read as 20 and negated below. For a U32 default of "-1" this writes -1,
            // which is turned into 4294967295 on load.
            d = static_cast<double>(strtoull(neg ? s + 1 : s, nullptr, 0) & 0xFFFFFFFFull);
            if (neg)
                d = -d;
        }
        cJSON_AddNumberToObject(prop, "Default", d);
    } else {
        // The default keeps the JSON kind of its type, text here and a number above; the loader
        // ignores one of the other kind.
        cJSON_AddStringToObject(prop, "Default", it->szDefault);
    }
    cJSON_AddStringToObject(prop, "Description", it->szDesc);
    cJSON_AddItemToObject(pstObj, PropertyKey(it->pszName).c_str(), prop);
    return 0;
}

extern "C" cJSON *IPC_CFG_DataToJsonByOptions(const IPC_CFG_OPTION_S *pstTable) {
    // The caller owns the returned tree and releases it with cJSON_Delete. A null table gives an
    // empty object.
    cJSON *obj = cJSON_CreateObject();
    if (obj == nullptr)
        return nullptr;
    for (const IPC_CFG_OPTION_S *it = pstTable; it != nullptr && it->pszName != nullptr; ++it) {
        // The result is not looked at: an item that cannot be encoded is simply absent from the
        // object.
        IPC_CFG_DataToJsonByOptionsItem(it, obj);
    }
    return obj;
}

// ---- JSON to the live table and fields ----

extern "C" void IPC_CFG_JsonToOptionsItem(IPC_CFG_OPTION_S *it, const cJSON *prop) {
    if (it == nullptr || !cJSON_IsObject(prop))
        return;
    IPC_CFG_DATA_TYPE_E t = it->enType;

    // Members are taken one by one: one that is missing or of the wrong JSON kind leaves that part
    // of the live row unchanged.
    const cJSON *type = cJSON_GetObjectItem(prop, "Data-Type");
    if (cJSON_IsString(type)) {
        for (int i = 0; i < IPC_CFG_DATA_TYPE_BUTT; ++i) {
            // The field's storage is fixed by its record: another type would
            // read and write it at a width or size it does not have.
            if (strcmp(type->valuestring, kTypeNames[i]) == 0 && i != static_cast<int>(t)) {
                IPC_LOG_WRN(CONFIG, "[%s] data type %s ignored, keeps %s\n", it->pszName, kTypeNames[i],
                            kTypeNames[t]);
            }
        }
    }

    const cJSON *def = cJSON_GetObjectItem(prop, "Default");
    if (IsInteger(t) && cJSON_IsNumber(def)) {
        double d = JsonInteger(t, def->valuedouble);
        if (t == IPC_CFG_DATA_TYPE_U32) {
            // Values that stayed negative or exceed 32 bits are clamped before the cast, which
            // would be undefined for them.
            if (d < 0)
                d = 0;
            if (d > UINT32_MAX)
                d = UINT32_MAX;
            snprintf(it->szDefault, sizeof it->szDefault, "%" PRIu32, static_cast<uint32_t>(d));
        } else {
            // JsonInteger has already saturated d to 32 bits, so the cast is in range.
            snprintf(it->szDefault, sizeof it->szDefault, "%d", static_cast<int>(d));
        }
    } else if (t == IPC_CFG_DATA_TYPE_FLOAT && cJSON_IsNumber(def)) {
        // The text keeps six decimals, so 0.1234567 is remembered as 0.123457.
        snprintf(it->szDefault, sizeof it->szDefault, "%lf", def->valuedouble);
    } else if (!IsNumeric(t) && cJSON_IsString(def)) {
        CopyCut(it->szDefault, sizeof it->szDefault, def->valuestring);
    }

    const cJSON *mode = cJSON_GetObjectItem(prop, "RW-Mode");
    // Only the exact text "ro" makes the item read-only; any other string means read-write.
    if (cJSON_IsString(mode))
        it->u32RwMode = strcmp(mode->valuestring, "ro") == 0 ? IPC_CFG_RO : IPC_CFG_RW;

    const cJSON *min = cJSON_GetObjectItem(prop, "Min");
    const cJSON *max = cJSON_GetObjectItem(prop, "Max");
    // Limits that size storage (string buffers, element counts) may narrow
    // but never grow past the field.
    bool maxSizes = t >= IPC_CFG_DATA_TYPE_STRING;
    // ARRSTR is the one type whose minimum is a count of strings in storage.
    bool minSizes = t == IPC_CFG_DATA_TYPE_ARRSTR;
    if (cJSON_IsNumber(min)) {
        // The negated comparison also turns away NaN. An accepted lower count becomes the new
        // ceiling, so after 4 is narrowed to 2, a later 3 is ignored.
        if (minSizes && !(min->valuedouble <= it->dMin)) {
            IPC_LOG_WRN(CONFIG, "[%s] Min %g above the field's size, ignored\n", it->pszName,
                        min->valuedouble);
        } else {
            it->dMin = min->valuedouble;
        }
    }
    if (cJSON_IsNumber(max)) {
        // Works the same way for buffer sizes and element counts: a 64-byte string may be cut to
        // 32 but not raised to 128. For numeric items the new maximum is taken as it comes.
        if (maxSizes && !(max->valuedouble <= it->dMax)) {
            IPC_LOG_WRN(CONFIG, "[%s] Max %g above the field's size, ignored\n", it->pszName,
                        max->valuedouble);
        } else {
            it->dMax = max->valuedouble;
        }
    }

    const cJSON *desc = cJSON_GetObjectItem(prop, "Description");
    if (cJSON_IsString(desc))
        CopyCut(it->szDesc, sizeof it->szDesc, desc->valuestring);
}

extern "C" void IPC_CFG_JsonToDataByOptionsItem(IPC_CFG_OPTION_S *it, const cJSON *v) {
    if (it == nullptr || it->pValue == nullptr)
        return;
    IPC_CFG_DATA_TYPE_E t = it->enType;
    if (IsInteger(t)) {
        // NaN stands for "not a number" and fails the limit test below, so a missing or mistyped
        // value and one out of range share the same path.
        double d = cJSON_IsNumber(v) ? JsonInteger(t, v->valuedouble) : NAN;
        // An out-of-range value is replaced, not clamped: with limits 6 to 60 and default "10", a
        // 75 loads as 10.
        if (!InLimits(it, d))
            d = DefaultNumber(it);
        StoreInteger(t, it->pValue, d);
    } else if (t == IPC_CFG_DATA_TYPE_FLOAT) {
        double d = cJSON_IsNumber(v) ? v->valuedouble : NAN;
        *static_cast<double *>(it->pValue) = InLimits(it, d) ? d : DefaultNumber(it);
    } else if (t == IPC_CFG_DATA_TYPE_STRING) {
        size_t max = LimitCount(it->dMax);
        if (max <= 1) {
            IPC_LOG_ERR(CONFIG, "string can't be null and the upper limit must greater than 1\n");
            return;
        }
        if (cJSON_IsString(v)) {
            // Text longer than the buffer is cut to max - 1 characters.
            CopyCut(static_cast<char *>(it->pValue), max, v->valuestring);
        } else {
            IPC_CFG_LoadDefValueItem(it);
        }
    } else if (t == IPC_CFG_DATA_TYPE_ARRSTR) {
        size_t max = LimitCount(it->dMax);
        if (max <= 1) {
            IPC_LOG_ERR(CONFIG, "string can't be null and the upper limit must greater than 1\n");
            return;
        }
        // Without an array every string gets the default. With one, strings past its end and
        // entries that are not text keep what the field held before.
        if (!cJSON_IsArray(v)) {
            IPC_CFG_LoadDefValueItem(it);
            return;
        }
        size_t n = LimitCount(it->dMin);
        for (size_t i = 0; i < n; ++i) {
            const cJSON *e = cJSON_GetArrayItem(v, static_cast<int>(i));
            if (e == nullptr)
                break;
            if (cJSON_IsString(e))
                CopyCut(static_cast<char *>(it->pValue) + i * max, max, e->valuestring);
        }
    } else if (IsElementArray(t)) {
        // Anything but an array resets all elements to their built-in defaults.
        if (!cJSON_IsArray(v)) {
            IPC_CFG_LoadDefValueItem(it);
            return;
        }
        size_t n = LimitCount(it->dMax);
        for (size_t i = 0; i < n; ++i) {
            const cJSON *e = cJSON_GetArrayItem(v, static_cast<int>(i));
            if (e == nullptr)
                break;  // a shorter array keeps the rest
            // The result is ignored on purpose of keeping the rest: text that does not parse
            // leaves that element as it was, and the loop goes on.
            if (cJSON_IsString(e))
                ParseElement(t, it->pValue, i, e->valuestring);
        }
    } else {
        IPC_LOG_ERR(CONFIG, "unknown data type\n");
    }
}

extern "C" int IPC_CFG_JsonToDataByOptions(IPC_CFG_OPTION_S *pstTable, const cJSON *pstObj) {
    // Decodes every row of the table and returns 0 whatever the JSON holds, since a bad or missing
    // item falls back by itself. Keys in the JSON that the table does not name are ignored.
    for (IPC_CFG_OPTION_S *it = pstTable; it != nullptr && it->pszName != nullptr; ++it) {
        // cJSON_GetObjectItem compares keys without regard to case, and gives null for a null
        // object, so a null pstObj loads all defaults.
        const cJSON *v = cJSON_GetObjectItem(pstObj, it->pszName);
        if (v == nullptr) {
            IPC_DBG_LOG_Print(IPC_DBG_LOG_MODULE_CONFIG, IPC_DBG_LOG_LEVEL_WARN,
                              "IPC_CFG_JsonToDataByOptions", __LINE__, "[%s] json get failed, use default\n",
                              it->pszName);
            // The item's property is skipped too, so the default comes from the row as it stands.
            IPC_CFG_LoadDefValueItem(it);
            continue;
        }
        // The property must be applied before the value, which is then judged by the new limits.
        // If a file raises a maximum from 60 to 120 and holds 90, the 90 is kept; in the other
        // order it would be replaced by the default.
        const cJSON *prop = cJSON_GetObjectItem(pstObj, PropertyKey(it->pszName).c_str());
        if (prop != nullptr)
            IPC_CFG_JsonToOptionsItem(it, prop);
        IPC_CFG_JsonToDataByOptionsItem(it, v);
    }
    return 0;
}

// ---- printing and limits ----

extern "C" void IPC_CFG_PrintOptionsItem(const IPC_CFG_OPTION_S *pstTable) {
    for (const IPC_CFG_OPTION_S *it = pstTable; it != nullptr && it->pszName != nullptr; ++it) {
        // A row without storage has nothing to print.
        if (it->pValue == nullptr)
            continue;
        IPC_CFG_DATA_TYPE_E t = it->enType;
        // Decided by the item's name and used for the two text types; user records hide their
        // password separately below.
        bool secret = IsSecret(it->pszName);
        if (IsUnsigned(t)) {
            auto v = static_cast<uint32_t>(ReadNumber(t, it->pValue));
            printf("%s : %u 0x%x\n", it->pszName, v, v);
        } else if (IsInteger(t)) {
            auto v = static_cast<int32_t>(ReadNumber(t, it->pValue));
            printf("%s : %d 0x%x\n", it->pszName, v, static_cast<uint32_t>(v));
        } else if (t == IPC_CFG_DATA_TYPE_FLOAT) {
            // For floats and strings the hex number is the type's enumerator, not the value.
            printf("%s : %f 0x%x\n", it->pszName, ReadNumber(t, it->pValue), static_cast<unsigned>(t));
        } else if (t == IPC_CFG_DATA_TYPE_STRING) {
            std::string s =
                secret ? "******" : Bounded(static_cast<const char *>(it->pValue), LimitCount(it->dMax));
            printf("%s : %s 0x%x\n", it->pszName, s.c_str(), static_cast<unsigned>(t));
        } else if (t == IPC_CFG_DATA_TYPE_ARRSTR) {
            printf("%s : [\n", it->pszName);
            size_t max = LimitCount(it->dMax);
            for (size_t i = 0, n = LimitCount(it->dMin); i < n; ++i) {
                std::string s =
                    secret ? "******" : Bounded(static_cast<const char *>(it->pValue) + i * max, max);
                printf("%s\n", s.c_str());
            }
            printf("]\n");
        } else if (IsElementArray(t)) {
            printf("%s : [\n", it->pszName);
            for (size_t i = 0, n = LimitCount(it->dMax); i < n; ++i) {
                if (t == IPC_CFG_DATA_TYPE_USER) {
                    const auto &u = static_cast<const IPC_CFG_USER_S *>(it->pValue)[i];
                    // The name and rights are shown, and the password only as set or empty.
                    printf("user:%s psk:%s right:%u level:%d\n", Bounded(u.szName, sizeof u.szName).c_str(),
                           u.szPsk[0] ? "******" : "", u.u32Right, u.s32Level);
                } else {
                    printf("%s\n", ElementText(t, it->pValue, i, true).c_str());
                }
            }
            printf("]\n");
        }
    }
    // Pushes the listing out at once when stdout is a pipe or file and therefore fully buffered.
    fflush(stdout);
}

extern "C" double IPC_CFG_ItemNumber(const IPC_CFG_OPTION_S *it, const void *pLiveRecord,
                                     const void *pRecord) {
    // Turns the row's pointer into an offset: a field 4 bytes into the live record is read 4 bytes
    // into pRecord. The item must point inside pLiveRecord and both records must share a layout,
    // or the read lands elsewhere. Passing the live record twice reads the live field itself.
    ptrdiff_t off = static_cast<const char *>(it->pValue) - static_cast<const char *>(pLiveRecord);
    return ReadNumber(it->enType, static_cast<const char *>(pRecord) + off);
}

extern "C" int IPC_CFG_ItemInLimits(const IPC_CFG_OPTION_S *it, const void *pLiveRecord,
                                    const void *pRecord) {
    // Strings and arrays are refused because their limits are sizes, against which no value could
    // be judged.
    if (it == nullptr || !IsNumeric(it->enType))
        return -1;
    return InLimits(it, IPC_CFG_ItemNumber(it, pLiveRecord, pRecord)) ? 0 : -1;
}
