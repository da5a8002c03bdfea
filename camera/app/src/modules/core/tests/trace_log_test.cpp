/*
 * Runs the trace logger against a temporary stream and compares the text it prints. The filters a
 * test sets decide which levels pass; log lines and scope reports land in the fixture's stream,
 * and the last test also sends events to a JSON file. The logger's settings outlive a single test,
 * so the fixture resets them before and after each one.
 */
#include "trace_log.h"

#include "test_support.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <unistd.h>

namespace {

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        trace_reset();
        out_ = tmpfile();
        trace_set_output(out_);
    }
    void TearDown() override {
        // The reset goes first, so that closing the stream is the last thing done with it.
        trace_reset();
        fclose(out_);
    }
    std::string Printed() {
        fflush(out_);
        // Reading starts at the beginning, so a call returns everything printed since SetUp, not
        // just the newest lines.
        rewind(out_);
        std::string s;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, out_)) > 0)
            s.append(buf, n);
        return s;
    }
    FILE *out_ = nullptr;
};

TEST_F(TraceTest, BuiltInStatePrintsNothing) {
    for (int level = 0; level <= 6; ++level)
        TRACE_LOG(level, "level %d", level);
    trace_scope scope;
    trace_scope_begin(&scope, &trace_category_default, 0, "f.c", "op", 1, "x");
    trace_scope_end(&scope);
    EXPECT_EQ(Printed(), "");
}

TEST_F(TraceTest, LogFilterThresholdKeepsLevelsBelowIt) {
    // The threshold is exclusive: 3 lets levels 0, 1 and 2 through, printed as E, W and I.
    trace_set_log_filters("default:3");
    for (int level = 0; level <= 6; ++level)
        trace_log(&trace_category_default, 77, level, "f.c", "Fn", 5, "m%d", level);
    auto lines = ipctest::SplitLines(Printed());
    ASSERT_EQ(lines.size(), 3u);
    const char *names[] = {"E", "W", "I"};
    for (int i = 0; i < 3; ++i) {
        std::regex re(std::string(R"(^\d+\.\d{6}\|   77\|default/)") + names[i] + R"(\|Fn@005\| m)" +
                      std::to_string(i) + "$");
        EXPECT_TRUE(std::regex_match(lines[i], re)) << lines[i];
    }
}

TEST_F(TraceTest, FirstMatchingFilterWinsAndBadExpressionsAreSkipped) {
    trace_category mine = {"camera.smtd", 0, 0, nullptr, 0};
    ipctest::StdoutCapture cap;
    // The broken first pattern is reported and passed over. smtd:2 then matches camera.smtd before
    // camera.*:6 gets its turn, so level 1 prints and level 2 does not.
    trace_set_log_filters("([:5,smtd:2,camera.*:6");
    std::string said = cap.Take();
    EXPECT_EQ(said, "failed to compile regex '(['\n");
    trace_log(&mine, 1, 1, "f", "g", 1, "kept");
    trace_log(&mine, 1, 2, "f", "g", 1, "dropped");
    trace_log(&trace_category_default, 1, 0, "f", "g", 1, "default has no match");
    // Categories already registered follow a filter change.
    trace_set_log_filters("default:1");
    trace_log(&trace_category_default, 1, 0, "f", "g", 1, "now printed");
    trace_log(&mine, 1, 0, "f", "g", 1, "now dropped");
    std::string out = Printed();
    EXPECT_NE(out.find("kept"), std::string::npos);
    EXPECT_EQ(out.find("dropped"), std::string::npos);
    EXPECT_EQ(out.find("default has no match"), std::string::npos);
    EXPECT_NE(out.find("now printed"), std::string::npos);
}

TEST_F(TraceTest, ScopesWithoutAndWithTraceFile) {
    trace_set_scope_filters("default:2");
    trace_scope outer, inner;
    // Level 1 is below the threshold of 2, so this scope gives the single expected line, with its
    // duration in it.
    trace_scope_begin(&outer, &trace_category_default, 1, "a.c", "outer", 10, "o");
    trace_scope_begin(&inner, &trace_category_default, 2, "a.c", "inner", 11, "i");  // level 2: not reported
    trace_scope_end(&inner);
    trace_scope_end(&outer);
    auto lines = ipctest::SplitLines(Printed());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(R"(^\d+ \d+\.\d{6}  0 default W a\.c:10 outer \d+\.\d{6} ms o$)")))
        << lines[0];

    ipctest::TempRoot root;
    std::string path = root("/trace.json");
    FILE *tf = fopen(path.c_str(), "w+");
    trace_set_file(tf);
    trace_scope s;
    trace_scope_begin(&s, &trace_category_default, 0, "b.c", "work", 3, "t");
    trace_scope_end(&s);
    trace_event(&trace_category_default, 0, "default", "mark", 'i', &s, "e");
    // The filter default:2 set above still applies: level 5 is not below it and must not reach the
    // file.
    trace_event(&trace_category_default, 5, "default", "hidden", 'i', &s, "e");
    fclose(tf);
    trace_set_file(nullptr);
    // A trace viewer reads the events as one JSON array once it is closed.
    std::string text = ipctest::ReadFile(path);
    ASSERT_GE(text.size(), 3u);
    ASSERT_EQ(text.substr(text.size() - 2), ",\n");
    // Each event ends in a comma and a newline; replacing the last such pair with a bracket closes
    // the array.
    ipctest::WriteFile(path, text.substr(0, text.size() - 2) + "]");
    std::string cmd =
        "/usr/bin/python3 -c 'import json,sys; ev=json.load(open(sys.argv[1])); "
        "print(\",\".join(e[\"ph\"]+e[\"name\"] for e in ev))' " +
        path;
    FILE *p = popen(cmd.c_str(), "r");
    char buf[256] = {0};
    ASSERT_NE(fgets(buf, sizeof buf, p), nullptr);
    pclose(p);
    // M is the metadata record naming the thread, X a complete scope and i an instant event.
    EXPECT_STREQ(buf, "Mthread_name,Xwork,imark\n");
}

}  // namespace
