// Annotation lines: what a user may change and how it is grouped into modules,
// devices, properties and options.
#include <cstdio>

#include "analyze_dts.h"
#include "dts_grammar.h"

// The order must follow kDtdKeywords: the index returned by find_first_keyword selects both the
// keyword text and the case in the switch.
enum {
    KW_PROJECT,
    KW_MODULE,
    KW_DEVICE,
    KW_PROP_U32,
    KW_PROP_STR,
    KW_PROP_CHOICE,
    KW_MATCH,
    KW_REMOVE,
    KW_ADD
};

// Splits the line at the first "=". Without one the result is null and nothing is registered,
// while an empty value is only reported. Ownership stays in ctx.pending until a node takes the
// annotation over, so the returned pointer is borrowed.
dtd_node *parse_for_dtd_node(analyze_dts &ctx, int kind, const std::string &line) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
        std::printf(" this line is dtd, but there is no = .\n");
        return nullptr;
    }
    auto d = std::make_unique<dtd_node>();
    d->kind = kind;
    d->line = ctx.line_no;
    d->value = get_alpha_str(line.substr(eq + 1));
    if (d->value.empty()) {
        std::printf(" this dtd line no value !! \n");
    }
    if (kind == DTD_PROP_CHOICE) {
        // Adding at the front makes the lookups by name and value meet the newest entry first.
        ctx.choices.push_front(d.get());
    } else if (kind == DTD_MATCH) {
        ctx.matches.push_front(d.get());
    }
    ctx.pending.push_back(std::move(d));
    return ctx.pending.back().get();
}

// The character behind the first capital L is the level digit, unchecked.
static void parse_show_level(const std::string &line, dtd_node *d) {
    size_t pos = line.find('L');
    if (pos == std::string::npos) {
        return;
    }
    int code = pos + 1 < line.size() ? static_cast<unsigned char>(line[pos + 1]) : 0;
    // "L2" gives level 2. A line without a capital L returns above and keeps the level the node
    // was created with.
    d->display_lev = code - '0';
}

static void parse_val_num_for_dtd_node(analyze_dts &ctx, const std::string &line, dtd_node *d) {
    // Only the part before "=" is searched, so the value cannot be mistaken for a count.
    const std::string head = line.substr(0, line.find('='));
    size_t pos = head.find("PROP_U32 ");
    if (pos == std::string::npos) {
        pos = head.find("PROP_STR ");
    }
    if (pos == std::string::npos) {
        std::printf(" parse_val_num_for_dtd_node,find no PROP_XXX in line:%d\n", ctx.line_no);
        return;
    }
    // Both keywords are 9 characters long with their blank. `PROP_U32 3 = reg` leaves "3" and sets
    // val_num to 3; without a count val_num is not touched.
    const std::string count = get_alpha_str(head.substr(pos + 9));
    if (!count.empty()) {
        d->val_num = c_decimal(count);
    }
}

// Here "=" needs a blank on both sides. The name runs from the first to the last quote in front of
// it, so quotes in the value do not count: `MATCH "mode" = spi0` is named mode. This name is what
// later joins a match to its choice.
static void parse_dtd_name(const std::string &line, dtd_node *d) {
    size_t pos = line.find(" = ");
    if (pos == std::string::npos) {
        std::printf("this line is dtd,but no name !!\n");
        return;
    }
    const std::string head = line.substr(0, pos);
    size_t first = head.find('"');
    size_t last = head.rfind('"');
    if (first == std::string::npos || first == last) {
        std::printf("this line is dtd,but no double \" ,error!!\n");
        return;
    }
    d->name = head.substr(first + 1, last - first - 1);
}

// Looks for the innermost open group: the current match, then the last device of the last module,
// then that module. The lists filled here only borrow the annotation.
static int file_prop_dtd(analyze_dts &ctx, dtd_node *d) {
    // The caller has already made a new match the current one, so without the test on the kind it
    // would be filed among its own properties.
    if (ctx.cur_match && d->kind != DTD_MATCH) {
        ctx.cur_match->properties.push_back(d);
        return 0;
    }
    if (ctx.modules.empty()) {
        std::printf("a prop is not in a module, error ,line:%d \n", ctx.line_no);
        return -1;
    }
    dtd_node *m = ctx.modules.back();
    if (!m->devices.empty()) {
        m->devices.back()->properties.push_back(d);
    } else {
        m->properties.push_back(d);
    }
    return 0;
}

int process_2slash_2dolar(analyze_dts &ctx, const std::string &line) {
    // An annotation takes a single line, so its mark goes first. It also has to be gone before ADD
    // parses its text, which would otherwise find the annotation mark on top of the stack.
    if (!ctx.keystr_stack.empty()) {
        ctx.keystr_stack.pop_back();
    }
    int keyword = find_first_keyword(line);
    if (keyword < 0) {
        std::printf(" there must be some key strings behind //$$ !!,line is %s\n", line.c_str());
        return -1;
    }
    size_t at = line.find(kDtdKeywords[keyword]);
    dtd_node *d = nullptr;
    switch (keyword) {
        case KW_PROJECT:
            // A project, module or device line ends the option block; until then, properties that
            // follow a MATCH belong to that match.
            ctx.cur_match = nullptr;
            d = parse_for_dtd_node(ctx, DTD_PROJECT, line);
            break;
        case KW_MODULE:
            ctx.cur_match = nullptr;
            d = parse_for_dtd_node(ctx, DTD_MODULE, line);
            if (d) {
                ctx.modules.push_back(d);
            }
            break;
        case KW_DEVICE:
            ctx.cur_match = nullptr;
            d = parse_for_dtd_node(ctx, DTD_DEVICE, line);
            // The device is reported and parsing goes on. It stays in ctx.pending, but no module
            // lists it.
            if (d && ctx.modules.empty()) {
                std::printf("line:%d,a Device is defined in no Module. \n", ctx.line_no);
                return 0;
            }
            if (d) {
                ctx.modules.back()->devices.push_back(d);
            }
            break;
        case KW_PROP_U32:
        case KW_PROP_STR:
            d = parse_for_dtd_node(ctx, keyword == KW_PROP_U32 ? DTD_PROP_U32 : DTD_PROP_STR, line);
            if (d) {
                parse_show_level(line, d);
                parse_val_num_for_dtd_node(ctx, line, d);
            }
            break;
        case KW_PROP_CHOICE:
        case KW_MATCH:
            d = parse_for_dtd_node(ctx, keyword == KW_MATCH ? DTD_MATCH : DTD_PROP_CHOICE, line);
            if (keyword == KW_MATCH) {
                ctx.cur_match = d;
            }
            if (d) {
                parse_show_level(line, d);
                parse_dtd_name(line, d);
            }
            break;
        case KW_REMOVE: {
            // Skips the 6 letters of REMOVE. With a count of 2, analyze_file passes over the next
            // two lines of the file; a missing count is fatal.
            const std::string tail = line.substr(at + 6);
            const std::string count = get_alpha_str(tail);
            if (count.empty()) {
                std::printf("failed to parse REMOVE, str_tmp is %s\n", tail.c_str());
                return -1;
            }
            ctx.ignore_lines = c_decimal(count);
            return 0;
        }
        case KW_ADD:
            // The source line behind "ADD " stands as if it were a line of its own here.
            analyze_line(ctx, at + 4 < line.size() ? line.substr(at + 4) : std::string());
            return 0;
    }
    if (!d) {
        return -1;
    }
    // Modules and devices were linked in their cases above and a project has no group, so only
    // properties, choices and matches are left to file.
    if (d->kind == DTD_PROJECT || d->kind == DTD_MODULE || d->kind == DTD_DEVICE) {
        return 0;
    }
    return file_prop_dtd(ctx, d);
}
