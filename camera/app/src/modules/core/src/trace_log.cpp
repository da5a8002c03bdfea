// Trace writer. Thresholds are resolved once per category (at first use and
// when filters change) so a suppressed line costs a comparison.
#include "trace_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <regex>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

// Filters and writes log lines, timed scopes and events, each belonging to a category that links
// itself into a global list on first use. A level passes when it is below the category's
// threshold, which is cached in the category and worked out again when the filters change. Log
// lines go to the output stream; scopes go to the JSON trace file when one is set and to the
// output stream otherwise; events need the file. The default category heads the list from the
// start and so counts as registered.
trace_category trace_category_default = {"default", 0, 0, nullptr, 1};

namespace {

struct Filter {
    std::regex re;
    // The threshold for matching categories: 3 lets levels 0 to 2 through, which are E, W and I.
    int value;
};

const char *const kLevelNames[] = {"E", "W", "I", "D", "V", "VV", "VVV"};

// Guards the filter lists, the category list and changes to the two streams.
std::mutex g_mutex;
trace_category *g_categories = &trace_category_default;
std::vector<Filter> g_logFilters;
std::vector<Filter> g_scopeFilters;
FILE *g_output = nullptr;
FILE *g_file = nullptr;
// Goes up with each new trace file. A thread whose own copy differs has not yet written its name
// to that file.
int g_generation = 0;
// Nesting of open scopes on this thread, used to indent the text output.
thread_local int t_depth = 0;
thread_local int t_nameGeneration = 0;

const char *LevelName(int level) {
    if (level < 0 || level > 6)
        return "?";
    return kLevelNames[level];
}

// The first match wins and the expression may match anywhere in the name, so order matters:
// "net:4,.*:2" gives net 4, the reverse order gives it 2. No match gives 0, which suppresses level
// 0 and above.
int Threshold(const std::vector<Filter> &filters, const char *name) {
    for (const auto &f : filters) {
        if (std::regex_search(name, f.re))
            return f.value;
    }
    return 0;
}

// Called with g_mutex held, as it reads the filter lists.
void Resolve(trace_category *c) {
    c->log_threshold = Threshold(g_logFilters, c->name);
    c->scope_threshold = Threshold(g_scopeFilters, c->name);
}

void Register(trace_category *c) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Tested again under the lock, since two threads can both have seen the category unregistered.
    // Linking it twice could make it point to itself, and walks of the list would not end. A
    // linked category is not removed, so it has to outlive the tracing.
    if (c->registered)
        return;
    Resolve(c);
    c->next = g_categories;
    g_categories = c;
    c->registered = 1;
}

std::vector<Filter> ParseFilters(const char *text) {
    std::vector<Filter> out;
    if (text == nullptr)
        return out;
    std::string all(text);
    size_t start = 0;
    // Equality is allowed for text that ends in a comma: the last piece is then empty and is
    // skipped.
    while (start <= all.size()) {
        size_t comma = all.find(',', start);
        std::string pair = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // The last colon separates the value, so "a::b:2" is the expression a::b with value 2. A
        // comma always ends the pair and cannot be part of an expression.
        size_t colon = pair.rfind(':');
        if (!pair.empty() && colon != std::string::npos) {
            std::string expr = pair.substr(0, colon);
            try {
                out.push_back({std::regex(expr), atoi(pair.c_str() + colon + 1)});
            } catch (const std::regex_error &) {
                // A bad expression costs only its own pair; the others still apply.
                printf("failed to compile regex '%s'\n", expr.c_str());
            }
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}

void SetFilters(std::vector<Filter> *list, const char *text) {
    // The expressions are compiled before the lock is taken, so other threads are not held up by
    // it. The new list replaces the old one whole, and null text leaves it empty.
    auto parsed = ParseFilters(text);
    std::lock_guard<std::mutex> lock(g_mutex);
    *list = std::move(parsed);
    for (trace_category *c = g_categories; c != nullptr; c = c->next)
        Resolve(c);
}

FILE *Output() {
    return g_output ? g_output : stdout;
}

// One write per line so concurrent threads never interleave within a line.
void WriteLine(FILE *f, const char *text, size_t len) {
    fwrite(text, 1, len, f);
    fflush(f);
}

// 2 s and 3500 ns give 2000003; the part below a microsecond is cut off.
long long Micros(const struct timespec &ts) {
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Writes the metadata event that labels this thread in a trace viewer, once per thread and trace
// file.
void ThreadNameEvent(FILE *f) {
    if (t_nameGeneration == g_generation)
        return;
    t_nameGeneration = g_generation;
    char name[17] = {0};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    char line[256];
    int n = snprintf(
        line, sizeof line,
        "{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":%ld,\"tid\":%ld,\"args\":{\"name\":\"%s\"}},\n",
        static_cast<long>(getpid()), static_cast<long>(gettid()), name);
    WriteLine(f, line, static_cast<size_t>(n));
}

}  // namespace

extern "C" void trace_log(trace_category *category, long tid, int level, const char *file, const char *func,
                          int line, const char *fmt, ...) {
    (void)file;
    if (category == nullptr)
        return;
    if (!category->registered)
        Register(category);
    if (level >= category->log_threshold)
        return;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char buf[4096];
    int n = snprintf(buf, sizeof buf, "%ld.%06ld|%5d|%s/%s|%s@%03d| ", static_cast<long>(now.tv_sec),
                     now.tv_nsec / 1000, static_cast<int>(tid), category->name, LevelName(level),
                     func ? func : "", line);
    if (n < 0)
        return;
    // The prefix is written first and the message gets what remains of the buffer, so a long
    // message is cut at 4095 characters in all.
    if (n < static_cast<int>(sizeof buf)) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(buf + n, sizeof buf - static_cast<size_t>(n), fmt, ap);
        va_end(ap);
    }
    std::string out(buf);
    // Added outside the buffer, so that a cut line still ends properly.
    out += '\n';
    WriteLine(Output(), out.data(), out.size());
}

extern "C" void trace_set_log_filters(const char *text) {
    SetFilters(&g_logFilters, text);
}
extern "C" void trace_set_scope_filters(const char *text) {
    SetFilters(&g_scopeFilters, text);
}

// Null goes back to stdout. The stream is not closed here when it is replaced, so that remains
// with the caller.
extern "C" void trace_set_output(FILE *stream) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_output = stream;
}

extern "C" void trace_set_file(FILE *file) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_file = file;
    if (g_file != nullptr) {
        // Opens a JSON array whose events each end in a comma. The closing bracket is not written;
        // trace viewers accept the array without it.
        WriteLine(g_file, "[", 1);
        ++g_generation;
    }
}

// Records the start without looking at the threshold, which is tested at the end. The clocks are
// read after the text is formatted, so that work is not counted in the duration. Begin and end
// must run on the same thread, because both the depth and the CPU clock belong to it.
extern "C" void trace_scope_begin(trace_scope *scope, trace_category *category, int level, const char *file,
                                  const char *name, int line, const char *fmt, ...) {
    if (scope == nullptr)
        return;
    memset(scope, 0, sizeof *scope);
    scope->category = category;
    scope->level = level;
    scope->file = file;
    scope->name = name;
    scope->line = line;
    if (fmt != nullptr) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(scope->text, sizeof scope->text, fmt, ap);
        va_end(ap);
    }
    clock_gettime(CLOCK_MONOTONIC, &scope->begin);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &scope->cpu_begin);
    ++t_depth;
}

extern "C" void trace_scope_end(trace_scope *scope) {
    // Done ahead of the tests below, because begin counts a scope without regard to its category
    // or level.
    --t_depth;
    if (scope == nullptr || scope->category == nullptr)
        return;
    trace_category *c = scope->category;
    if (!c->registered)
        Register(c);
    if (scope->level >= c->scope_threshold)
        return;
    struct timespec now, cpuNow;
    clock_gettime(CLOCK_MONOTONIC, &now);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuNow);
    // The nanosecond difference may be negative and the seconds make up for it: from 1.9 s to 2.1
    // s is 1000000000 - 800000000 = 200000000 ns.
    long long durNs = (static_cast<long long>(now.tv_sec) - scope->begin.tv_sec) * 1000000000LL +
                      (now.tv_nsec - scope->begin.tv_nsec);
    long long cpuNs = (static_cast<long long>(cpuNow.tv_sec) - scope->cpu_begin.tv_sec) * 1000000000LL +
                      (cpuNow.tv_nsec - scope->cpu_begin.tv_nsec);
    char line[1024];
    int n;
    FILE *traceFile;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        traceFile = g_file;
    }
    if (traceFile != nullptr) {
        ThreadNameEvent(traceFile);
        // A complete event ("X") holds start and duration in one record, in microseconds: the
        // 200000000 ns above become 200000.
        n = snprintf(
            line, sizeof line,
            "{\"name\":\"%s\",\"cat\":\"%s\",\"ph\":\"X\",\"ts\":%lld,\"tts\":%lld,\"dur\":%d,\"tdur\":%d,"
            "\"pid\":%ld,\"tid\":%ld,\"args\":{\"text\":\"%s\"}},\n",
            scope->name ? scope->name : "", c->name, Micros(scope->begin), Micros(scope->cpu_begin),
            static_cast<int>(durNs / 1000), static_cast<int>(cpuNs / 1000), static_cast<long>(getpid()),
            static_cast<long>(gettid()), scope->text);
        // snprintf returns the length it wanted, which can exceed the buffer; only what was stored
        // is written.
        if (n > 0)
            WriteLine(traceFile, line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
        return;
    }
    // The width of depth + 2 makes the indent: an outermost scope prints its 0 two wide, one
    // inside it prints 1 three wide. 1234567 ns shows as 1.234567 ms.
    n = snprintf(line, sizeof line, "%ld %ld.%06ld %*d %s %s %s:%d %s %d.%06d ms %s\n",
                 static_cast<long>(gettid()), static_cast<long>(now.tv_sec), now.tv_nsec / 1000, t_depth + 2,
                 t_depth, c->name, LevelName(scope->level), scope->file ? scope->file : "", scope->line,
                 scope->name ? scope->name : "", static_cast<int>(durNs / 1000000),
                 static_cast<int>(durNs % 1000000), scope->text);
    if (n > 0)
        WriteLine(Output(), line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
}

// Filtered by the category's scope threshold; category_name changes only the label that is
// written. The phase letter goes out as given, and the id lets a viewer pair events that belong
// together.
extern "C" void trace_event(trace_category *category, int level, const char *category_name, const char *name,
                            char phase, const void *id, const char *fmt, ...) {
    if (category == nullptr)
        return;
    if (!category->registered)
        Register(category);
    FILE *traceFile;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        traceFile = g_file;
    }
    if (traceFile == nullptr || level >= category->scope_threshold)
        return;
    char text[256] = {0};
    if (fmt != nullptr) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
    }
    struct timespec now, cpuNow;
    clock_gettime(CLOCK_MONOTONIC, &now);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuNow);
    ThreadNameEvent(traceFile);
    char line[1024];
    int n = snprintf(
        line, sizeof line,
        "{\"name\":\"%s\",\"cat\":\"%s\",\"ph\":\"%c\",\"ts\":%lld,\"tts\":%lld,\"pid\":%ld,\"tid\":%ld,"
        "\"id\":\"%p\",\"args\":{\"text\":\"%s\"}},\n",
        name ? name : "", category_name ? category_name : category->name, phase, Micros(now), Micros(cpuNow),
        static_cast<long>(getpid()), static_cast<long>(gettid()), id, text);
    if (n > 0)
        WriteLine(traceFile, line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
}

// Categories stay registered, with thresholds back at 0 until filters are set again. The
// generation is kept, so threads still name themselves in the next file. Neither stream is closed.
extern "C" void trace_reset(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_logFilters.clear();
    g_scopeFilters.clear();
    for (trace_category *c = g_categories; c != nullptr; c = c->next)
        Resolve(c);
    g_output = nullptr;
    g_file = nullptr;
}
