// Random pulled files through the device getters: the same bytes stand for
// every copied file at once. No crash, and every text handed back ends
// within the bounds the getters read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tailorix/device_settings.h"
#include "worktree_fuzz.h"

namespace {

const char *const kFolder = "tmp/level2/DeviceSetting";

void expectShorter(char *text, size_t limit) {
    if (text && std::strlen(text) > limit) {
        std::abort();
    }
    std::free(text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // No adb is reachable: the pull only sets the folder.
    setenv("PATH", "/nonexistent", 1);
    if (!std::freopen("/dev/null", "w", stdout)) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const tailorix_fuzz::InToolFolder inFolder;
    tailorix::pullDeviceSettings(kFolder);
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    for (const char *name : {"settings.db", "browser2.db", "com.android.browser_preferences.xml",
                             "persist.sys.timezone", "persist.sys.language", "persist.sys.country"}) {
        tailorix_fuzz::put(QString::fromLatin1(kFolder) + '/' + name, bytes);
    }
    tailorix::getDeviceScreenOffTimeout();
    tailorix::getDeviceScreenBrightness();
    tailorix::getDeviceFontScale();
    char *text = nullptr;
    tailorix::getDeviceTimeFormat(&text);
    expectShorter(text, size);
    text = nullptr;
    tailorix::getDeviceDefaultIME(&text);
    expectShorter(text, size);
    text = nullptr;
    tailorix::getDeviceTimeZone(&text);
    expectShorter(text, 255);
    text = nullptr;
    tailorix::getDeviceLanguage(&text);
    expectShorter(text, 64 + 1 + 64);
    text = nullptr;
    tailorix::getDeviceHomePage(&text);
    expectShorter(text, size);
    tailorix::BookMarks first{};
    if (tailorix::getDeviceBookMarks(&first) == 0) {
        for (const tailorix::BookMarks *b = &first; b; b = b->next) {
            if (!std::memchr(b->name, 0, sizeof b->name) || !std::memchr(b->url, 0, sizeof b->url)) {
                std::abort();
            }
        }
    }
    tailorix::freeBookMarks(first.next);
    return 0;
}
