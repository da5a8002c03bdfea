/*
 * Gives tests a scratch folder, small file helpers, polling and ways to read back their own
 * standard output. The platform differences sit in one block of small wrappers, and the code below
 * it is almost wholly shared. Both output classes swap descriptor 1 for a temporary file through
 * RedirectStdout and put it back through RestoreStdout, so nested objects must end in reverse
 * order of creation. The environment and descriptor 1 belong to the whole process, so these
 * objects affect all of its threads.
 */
#include "test_files.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace ipctest {

namespace {

#ifdef _WIN32
constexpr int kStdout = 1;
int DupFd(int fd) {
    return _dup(fd);
}
int Dup2Fd(int from, int to) {
    return _dup2(from, to);
}
int CloseFd(int fd) {
    return _close(fd);
}
void SetEnv(const char *name, const char *value) {
    _putenv_s(name, value);
}
void UnsetEnv(const char *name) {
    // With the Windows runtime, setting an empty value removes the variable.
    _putenv_s(name, "");
}

std::string RandomName(const std::string &prefix) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    std::string name = prefix;
    for (int i = 0; i < 8; i++) {
        // The -1 leaves out the string's closing NUL, so the index runs over the 36 letters and
        // digits.
        name += kChars[rd() % (sizeof(kChars) - 1)];
    }
    return name;
}

std::string TempParent() {
    return fs::temp_directory_path().string();
}

std::string MakeTempDir(const std::string &parent) {
    for (int attempt = 0; attempt < 100; attempt++) {
        fs::path dir = fs::path(parent) / RandomName("ipcam-root-");
        std::error_code ec;
        // create_directory returns false for a folder that already exists, so a name clash leads
        // to another try and the returned folder is always new. An empty string means that all 100
        // tries failed.
        if (fs::create_directory(dir, ec)) {
            return dir.string();
        }
    }
    return std::string();
}

// A new file opened in binary mode: what is captured is byte for byte what was written.
int MakeTempFile(const std::string &prefix, std::string *path) {
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string p = (fs::path(TempParent()) / RandomName(prefix)).string();
        // _O_EXCL makes the open fail on an existing file, so a clash picks a new name instead of
        // taking over another test's file.
        int fd = _open(p.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            *path = p;
            return fd;
        }
    }
    return -1;
}
#else
constexpr int kStdout = STDOUT_FILENO;
int DupFd(int fd) {
    return dup(fd);
}
int Dup2Fd(int from, int to) {
    return dup2(from, to);
}
int CloseFd(int fd) {
    return close(fd);
}
void SetEnv(const char *name, const char *value) {
    setenv(name, value, 1);
}
void UnsetEnv(const char *name) {
    unsetenv(name);
}

std::string TempParent() {
    return "/tmp";
}

std::string MakeTempDir(const std::string &parent) {
    std::string tmpl = parent + "/ipcam-root-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer; the
    // result points into tmpl and is copied into the returned string.
    char *dir = mkdtemp(&tmpl[0]);
    return dir ? dir : "";
}

int MakeTempFile(const std::string &prefix, std::string *path) {
    std::string tmpl = "/tmp/" + prefix + "XXXXXX";
    int fd = mkstemp(&tmpl[0]);
    *path = tmpl;
    return fd;
}
#endif

// Points standard output at a fresh temporary file, named in *path; returns
// the saved descriptor of the old one.
int RedirectStdout(std::string *path) {
    // Text still in the stdio buffer belongs to the old output; without this flush it would land
    // in the capture.
    fflush(stdout);
    int fd = MakeTempFile("ipcam-stdout-", path);
    int saved = DupFd(kStdout);
    Dup2Fd(fd, kStdout);
    // Descriptor 1 now refers to the file by itself, so the first descriptor is no longer needed.
    CloseFd(fd);
    return saved;
}

void RestoreStdout(int saved) {
    // Flushing before the switch sends the last buffered text to the capture file rather than to
    // the old output.
    fflush(stdout);
    Dup2Fd(saved, kStdout);
    CloseFd(saved);
}

}  // namespace

TempRoot::TempRoot(const std::string &parent) {
    path_ = MakeTempDir(parent.empty() ? TempParent() : parent);
    const char *old = getenv("IPCAM_ROOT");
    if (old != nullptr) {
        // The flag tells a variable that was unset from one that was set but empty, so the
        // destructor can restore either state.
        hadSaved_ = true;
        saved_ = old;
    }
    SetEnv("IPCAM_ROOT", path_.c_str());
}

TempRoot::~TempRoot() {
    if (hadSaved_) {
        SetEnv("IPCAM_ROOT", saved_.c_str());
    } else {
        UnsetEnv("IPCAM_ROOT");
    }
    // The length check keeps remove_all away from an empty or very short path, such as the "" left
    // when no folder could be made; "/tmp/ipcam-root-" plus six characters is 22 long. Setting
    // IPCAM_KEEP_ROOT keeps the folder for inspection.
    if (getenv("IPCAM_KEEP_ROOT") == nullptr && path_.size() >= 8) {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
}

std::vector<std::string> TempRoot::BoardCalls() const {
    return SplitLines(ReadFile(path_ + "/var/board/calls.log"));
}

// A file that cannot be opened reads as an empty string, so BoardCalls gives no lines before the
// log exists.
std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool WriteFile(const std::string &path, const std::string &data) {
    const std::string parent = fs::path(path).parent_path().string();
    if (!parent.empty())
        MakeDirs(parent);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
    return static_cast<bool>(f);
}

bool FileExists(const std::string &path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

void MakeDirs(const std::string &path) {
#ifdef _WIN32
    std::error_code ec;
    fs::create_directories(path, ec);
#else
    // Creates each prefix in turn: "/a/b" makes "/a" at pos 2 and "/a/b" at pos 4. Starting at 1
    // skips the leading slash. Results are ignored because parents often exist already.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/')
            mkdir(path.substr(0, pos).c_str(), 0755);
    }
#endif
}

// A final newline adds no empty line: "a\nb\n" gives two entries, and empty text gives none.
std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream ss(text);
    std::string line;
    while (std::getline(ss, line))
        lines.push_back(line);
    return lines;
}

bool WaitFor(const std::function<bool()> &cond, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // With a zero timeout the loop is skipped and cond still runs once.
    return cond();
}

unsigned long long MatchNumber(const std::string &text, const std::string &pattern) {
    std::smatch m;
    // A pattern without a group leaves m.size() at 1 and also gives ~0. With "port 8080" and "port
    // (\\d+)" the result is 8080; std::stoull throws if the group holds no number.
    if (!std::regex_search(text, m, std::regex(pattern)) || m.size() < 2)
        return ~0ULL;
    return std::stoull(m[1]);
}

StdoutCapture::StdoutCapture() {
    saved_ = RedirectStdout(&path_);
}

std::string StdoutCapture::Take() {
    // Restores only once, since the destructor calls Take again; by then the file is gone and that
    // second call gets empty text.
    if (!done_) {
        RestoreStdout(saved_);
        done_ = true;
    }
    std::string text = ReadFile(path_);
    std::error_code ec;
    fs::remove(path_, ec);
    // gtest prints its failure lines to standard output too: a failing test
    // would otherwise lose them to the capture.
    if (::testing::Test::HasFailure() && !text.empty()) {
        fputs("--- standard output captured by the failing test ---\n", stderr);
        fwrite(text.data(), 1, text.size(), stderr);
        fputs("\n--- end of capture ---\n", stderr);
        fflush(stderr);
    }
    return text;
}

StdoutCapture::~StdoutCapture() {
    Take();
}

StdoutLog::StdoutLog(FILE *sink) : sink_(sink) {
    saved_ = RedirectStdout(&path_);
}

StdoutLog::~StdoutLog() {
    // The text is read while the redirection stands, then output is restored before writing to
    // sink_: with the default sink, stdout, the text would otherwise go back into the temporary
    // file.
    std::string text = Text();
    RestoreStdout(saved_);
    fwrite(text.data(), 1, text.size(), sink_);
    fflush(sink_);
    std::error_code ec;
    fs::remove(path_, ec);
}

std::string StdoutLog::Text() {
    // Brings the file up to date with what stdio still holds, so text printed just before is
    // found.
    fflush(stdout);
    return ReadFile(path_);
}

bool StdoutLog::Has(const std::string &text) {
    return Text().find(text) != std::string::npos;
}

}  // namespace ipctest
