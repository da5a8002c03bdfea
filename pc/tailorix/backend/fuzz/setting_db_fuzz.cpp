// Random database files through the three settings importers: no crash, no
// file written, and every text of the records terminated within its field.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tailorix/setting_db.h"
#include "worktree_fuzz.h"

namespace {

// Taking the array by reference keeps its size N, so the search stops at the field's end and a
// text filling all N bytes without a zero aborts.
template <size_t N>
void expectTerminated(const char (&field)[N]) {
    if (!std::memchr(field, 0, N)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const tailorix_fuzz::InToolFolder inFolder;
    // A static initialiser runs on the first input only, so standard output is redirected once per
    // process.
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    tailorix_fuzz::put(QStringLiteral("tmp/Setting/in.db"), bytes);
    // Taken after the input is stored, so in.db itself belongs to the expected state.
    const tailorix_fuzz::Files before = tailorix_fuzz::treeFiles();

    // Value-initialised because the list is freed below even when the import fails.
    tailorix::DefaultSetting defaults{};
    if (tailorix::importDefaultSetting(&defaults, "tmp/Setting/in.db") == 0) {
        expectTerminated(defaults.timeFormat);
        expectTerminated(defaults.timeZone);
        expectTerminated(defaults.language);
        expectTerminated(defaults.defaultInputMethod);
        expectTerminated(defaults.homePage);
        for (const tailorix::BookMarks *b = defaults.bookmarks; b; b = b->next) {
            expectTerminated(b->name);
            expectTerminated(b->url);
        }
    }
    // Outside the success branch, so nodes left by a failed import are released too.
    tailorix::freeBookMarks(defaults.bookmarks);
    tailorix::ProductInfoSetting product{};
    if (tailorix::importProductInfo(&product, "tmp/Setting/in.db") == 0) {
        expectTerminated(product.product);
        expectTerminated(product.model);
        expectTerminated(product.vendor);
    }
    tailorix::PartitionRecord records[tailorix::kMaxPartitions];
    // The result is ignored: a refused file is as acceptable as an accepted one.
    tailorix::importPartitionSetting(records, "tmp/Setting/in.db");
    // With no path exempted, even in.db must keep its bytes.
    tailorix_fuzz::expectOnlyChanged(before);
    return 0;
}
