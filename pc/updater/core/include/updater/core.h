// The decisions of the tool updater, free of Qt and of the network: which
// server entries are new, where a server file may be written, what an
// installation writes, and the checks of the bytes before anything is written.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

// One member of the "info" array of "version_info.json".
struct VersionEntry {
    std::string pcPath;
    std::string hash;
    std::string serverPath;
};

// Indexes of the entries of `fresh` that no entry of `local` matches in both
// pcPath and hash, in `fresh`'s order.
std::vector<size_t> changedEntries(const std::vector<VersionEntry> &fresh,
                                   const std::vector<VersionEntry> &local);

// serverPath to entry; a later entry with the same serverPath wins.
std::map<std::string, VersionEntry> serverPathMap(const std::vector<VersionEntry> &entries);

// File name of the first entry whose pcPath holds ".exe", blanks trimmed;
// empty when there is none.
std::string installerName(const std::vector<VersionEntry> &entries);

// received * 100 / total, truncated; 0 unless both are above 0.
int64_t percentage(int64_t received, int64_t total);

std::string trimmed(std::string_view text);

// `base` + "/" + `sub`, where `sub` is a path sent by the server (one leading
// "/" allowed). Refused (nullopt) when it could leave `base` under either
// system's rules: a ".." component, a second leading separator (absolute or
// UNC), "\" (a separator on Windows), a ":" (drive letter or stream), a NUL,
// or no file name at all.
std::optional<std::string> joinUnder(std::string_view base, std::string_view sub);

// Strict Base64 (RFC 4648 alphabet, "=" padding only at the end); line breaks
// and blanks between groups are skipped. False on any other character.
bool base64Decode(std::string_view text, std::string &out);

// Lowercase hex SHA-256 (FIPS 180-4).
std::string sha256Hex(std::string_view data);

// True for 64 lowercase or uppercase hex digits.
bool isSha256Hex(std::string_view text);

// One downloaded file: its path below the download folder ("/" separators)
// and its Base64 text.
struct DownloadedFile {
    std::string relPath;
    std::string body;
};

struct PlannedWrite {
    std::string destination;
    std::string bytes;
};

struct InstallPlan {
    bool ok = true;
    std::vector<PlannedWrite> writes;
    std::vector<std::string> errors;  // one line per refused or failing file
};

// What installing the downloaded files into `target` writes. Each file is
// found by "/" + its bare file name among the serverPaths; files without an
// entry (or with an empty pcPath) are skipped. Every matched file must decode
// and match its entry's hash, and its pcPath must stay under `target`; one
// failing file fails the whole plan, so that nothing is written.
InstallPlan planInstall(const std::vector<VersionEntry> &entries, const std::vector<DownloadedFile> &files,
                        std::string_view target);

}  // namespace updater
