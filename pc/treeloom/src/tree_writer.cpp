// Output: changed values rewritten in place in the kept lines, the annotated
// source saved again, and a plain source generated for a device-tree compiler.
#include "tree_writer.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
// write leaves the old file whole. A link is followed, not replaced; devices
// and pipes are written straight through.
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
