// Output: changed values rewritten in place in the kept lines, the annotated
// source saved again, and a plain source generated for a device-tree compiler.
#ifdef _WIN32
#define _CRT_RAND_S  // rand_s, for the temporary file's name
#endif

#include "tree_writer.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "dts_grammar.h"
#include "treeloom.h"

static std::vector<std::string> value_texts(const def_value &source, const def_value &format) {
    std::vector<std::string> texts;
    switch (format.kind) {
        case VALUE_CELLS: {
            size_t i = 0;
            for (int cell : source.cells) {
                bool hex = i < format.hex_flags.size() && format.hex_flags[i];
                texts.push_back(format_cell(cell, hex));
                i++;
            }
            break;
        }
        case VALUE_STRINGS:
            for (const std::string *t : source.strings) {
                texts.push_back(*t);
            }
            break;
        case VALUE_REFS:
            for (const std::string *t : source.cur_node_name) {
                texts.push_back(*t);
            }
            break;
    }
    return texts;
}

int save_change(analyze_dts &ctx, dts_node *node) {
    if (!node) {
        return 0;
    }
    if (!node->snapshot) {
        std::printf("this node is not backup!!\n");
        return -1;
    }
    if (!node->value) {
        return 0;
    }
    const def_value &value = *node->value;
    // Both lists are formatted by the value's flags: a cell keeps the base it was written in.
    const std::vector<std::string> olds = value_texts(*node->snapshot, value);
    const std::vector<std::string> news = value_texts(value, value);
    int prev_line = 0;
    size_t end = 0;
    for (size_t i = 0; i < olds.size(); i++) {
        const std::string &old_text = olds[i];
        int line_no = i < value.line_ids.size() ? value.line_ids[i] : 0;
        auto it = ctx.lines.find(line_no);
        if (it == ctx.lines.end()) {
            std::printf("don't find line:%d\n", line_no);
            return -1;
        }
        std::string &line = it->second;
        size_t start;
        if (i > 0 && line_no == prev_line) {
            start = end;
        } else {
            size_t eq = line.find('=');
            start = eq == std::string::npos ? 0 : eq;
        }
        prev_line = line_no;
        size_t found = start == std::string::npos ? std::string::npos : line.find(old_text, start);
        const std::string &new_text = i < news.size() ? news[i] : old_text;
        if (new_text == old_text) {
            end = found == std::string::npos ? found : found + old_text.size();
            continue;
        }
        if (found == std::string::npos) {
            std::printf("origin val is:%sraw str is %s,error!!\n", old_text.c_str(), line.c_str());
            return -1;
        }
        line.replace(found, old_text.size(), new_text);
        std::printf("changed str is:%s \n", line.c_str());
        end = found + new_text.size();
    }
    return 0;
}

#ifdef _WIN32

// The narrow paths of the interface are in the ANSI code page, as the C
// library's fopen (and so the parser's reads) takes them.
static std::wstring wide_path(const char *path) {
    int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (n <= 1) {
        return std::wstring();
    }
    std::wstring wide(static_cast<size_t>(n), L'\0');
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, &wide[0], n) != n) {
        return std::wstring();
    }
    wide.resize(static_cast<size_t>(n - 1));
    return wide;
}

static bool write_all(HANDLE h, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(h, text.data() + done, chunk, &n, nullptr) || n == 0) {
            return false;
        }
        done += n;
    }
    return true;
}

// A new file beside target that no one else has opened: CREATE_NEW never
// takes over a file that is there already.
static HANDLE create_temp_beside(const std::wstring &target, DWORD attributes, std::wstring *tmp) {
    static const wchar_t kDigits[] = L"0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < 100; attempt++) {
        unsigned int r = 0;
        if (rand_s(&r) != 0) {
            r = GetTickCount() ^ (GetCurrentProcessId() << 16) ^ static_cast<unsigned int>(attempt);
        }
        std::wstring name = target + L".";
        for (int i = 0; i < 6; i++) {
            name += kDigits[r % 36];
            r /= 36;
        }
        HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            *tmp = name;
            return h;
        }
        DWORD err = GetLastError();
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    return INVALID_HANDLE_VALUE;
}

// Replaces a regular file through a temporary file beside it, so that a failed
// write leaves the old file whole; a read-only file is not replaced. A link is
// followed, not replaced; devices and pipes are written straight through.
static bool write_file(const char *path, const std::string &text) {
    std::wstring target = wide_path(path);
    if (target.empty()) {
        return false;
    }
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    // Opened for writing, so that a device or pipe is opened only once.
    HANDLE existing =
        CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (existing == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) {
            return false;
        }
    } else {
        if (GetFileType(existing) != FILE_TYPE_DISK) {
            bool ok = write_all(existing, text);
            return CloseHandle(existing) && ok;
        }
        BY_HANDLE_FILE_INFORMATION info;
        const DWORD refused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY;
        if (!GetFileInformationByHandle(existing, &info) || (info.dwFileAttributes & refused) != 0) {
            CloseHandle(existing);
            return false;
        }
        const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                           FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        if ((info.dwFileAttributes & kept) != 0) {
            attributes = info.dwFileAttributes & kept;
        }
        std::wstring resolved(32768, L'\0');
        DWORD n = GetFinalPathNameByHandleW(existing, &resolved[0], static_cast<DWORD>(resolved.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n > 0 && n < resolved.size()) {
            resolved.resize(n);
            target = resolved;
        }
        CloseHandle(existing);
    }
    std::wstring tmp;
    HANDLE h = create_temp_beside(target, attributes, &tmp);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool ok = write_all(h, text) && FlushFileBuffers(h);
    ok = CloseHandle(h) && ok;
    ok = ok && MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) {
        DeleteFileW(tmp.c_str());
    }
    return ok;
}

#else

static bool write_all(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Replaces a regular file through a temporary file beside it, so that a failed
// write leaves the old file whole. A read-only file is not replaced, for root
// neither: renaming over it would otherwise succeed wherever the folder is
// writable. A link is followed, not replaced; devices and pipes are written
// straight through.
static bool write_file(const char *path, const std::string &text) {
    std::string target = path;
    mode_t mode = 0644;
    struct stat st;
    if (stat(path, &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd < 0) {
                return false;
            }
            bool ok = write_all(fd, text);
            return close(fd) == 0 && ok;
        }
        if ((st.st_mode & 0222) == 0 || access(path, W_OK) != 0) {
            return false;
        }
        mode = st.st_mode & 07777;
        char resolved[PATH_MAX];
        if (realpath(path, resolved)) {
            target = resolved;
        }
    }
    std::string tmp = target + ".XXXXXX";
    int fd = mkstemp(&tmp[0]);
    if (fd < 0) {
        return false;
    }
    bool ok = fchmod(fd, mode) == 0 && write_all(fd, text) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(tmp.c_str(), target.c_str()) == 0;
    if (!ok) {
        unlink(tmp.c_str());
    }
    return ok;
}

#endif

int dtd_parser::saveFile(const char *path) {
    if (!path || !context_) {
        return -1;
    }
    std::string text;
    for (const auto &entry : context_->lines) {
        text += entry.second;
        text += '\n';
    }
    return write_file(path, text) ? 0 : -1;
}

int dtd_parser::genDtsFile(const char *path) {
    if (!path || !context_) {
        return -1;
    }
    std::string text;
    int skip = 0;
    int result = 0;
    for (const auto &entry : context_->lines) {
        const std::string &line = entry.second;
        if (skip > 0) {
            skip--;
            continue;
        }
        // Only annotations in the first column are directives here.
        if (line.compare(0, 4, "//$$") != 0) {
            text += line;
            text += '\n';
            continue;
        }
        int keyword = find_first_keyword(line);
        if (keyword < 0) {
            continue;
        }
        const std::string key = kDtdKeywords[keyword];
        size_t at = line.find(key);
        if (key == "REMOVE") {
            const std::string tail = line.substr(at + key.size());
            const std::string count = get_alpha_str(tail);
            if (count.empty()) {
                std::printf("failed to parse REMOVE, str_tmp is %s\n", tail.c_str());
                result = -1;
                break;
            }
            skip = c_decimal(count);
        } else if (key == "ADD") {
            text += at + 4 < line.size() ? line.substr(at + 4) : std::string();
            text += '\n';
        }
    }
    // The lines before a bad REMOVE are still written.
    if (!write_file(path, text)) {
        return -1;
    }
    return result;
}
