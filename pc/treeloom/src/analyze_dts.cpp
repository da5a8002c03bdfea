// Device-tree text: root, directives, nodes, properties and their values,
// comments and descriptions, and the binding of annotations to nodes.
#include "analyze_dts.h"

#include <cstdio>
#include <fstream>

#include "dts_grammar.h"

// Parts of one line are handled recursively; a pathological line must not
// exhaust the stack.
static constexpr int kMaxLineDepth = 256;

static bool node_open(const analyze_dts &ctx) {
    return !ctx.node_stack.empty();
}

// Popping an empty stack does nothing, so handlers can close a mark without testing first;
// pop_node keeps the same rule for nodes.
static void pop_keystr(analyze_dts &ctx) {
    if (!ctx.keystr_stack.empty()) {
        ctx.keystr_stack.pop_back();
    }
}

static void pop_node(analyze_dts &ctx) {
    if (!ctx.node_stack.empty()) {
        ctx.node_stack.pop_back();
    }
}

static bool contains(const std::string &text, const char *what) {
    return text.find(what) != std::string::npos;
}

// all_nodes owns the node, while dts_map and the returned pointer only borrow it. Moving the
// unique_ptr does not move the node, so both stay valid. The caller still has to set the parent
// and push the node on node_stack.
dts_node *create_dts_node(analyze_dts &ctx, const std::string &name) {
    auto node = std::make_unique<dts_node>();
    node->id = ctx.next_id++;
    node->name = name;
    node->line = ctx.line_no;
    dts_node *raw = node.get();
    ctx.dts_map[raw->id] = raw;
    ctx.all_nodes.push_back(std::move(node));
    return raw;
}

// Node and name are appended as a pair, which keeps the two lists in the same order. The name is a
// separate heap copy.
static void add_option_node(def_value &value, dts_node *option) {
    value.option_nodes.push_back(option);
    value.option_names.push_back(new std::string(option->name));
}

// parse_for_dtd_node adds choices at the front, so when two share a value the latest one wins. The
// same holds for the match lookup below.
static dtd_node *find_choice_by_value(analyze_dts &ctx, const std::string &value) {
    for (dtd_node *c : ctx.choices) {
        if (c->value == value) {
            return c;
        }
    }
    return nullptr;
}

static dtd_node *find_choice_by_name(analyze_dts &ctx, const std::string &name) {
    for (dtd_node *c : ctx.choices) {
        if (c->name == name) {
            return c;
        }
    }
    return nullptr;
}

static dtd_node *find_match_by_value(analyze_dts &ctx, const std::string &value) {
    for (dtd_node *m : ctx.matches) {
        if (m->value == value) {
            return m;
        }
    }
    return nullptr;
}

// A property annotation stored with the parent carries the property's name as its value: one with
// the value "reg" belongs to the child node named "reg". The first hit in the list wins.
static dtd_node *find_parent_prop_dtd(dts_node *parent, const std::string &name) {
    for (auto &d : parent->list_dtd_node) {
        bool prop_kind = d->kind == DTD_PROP_U32 || d->kind == DTD_PROP_STR || d->kind == DTD_PROP_CHOICE;
        if (prop_kind && d->value == name) {
            return d.get();
        }
    }
    return nullptr;
}

// Brace nodes and assignments both come here once they are on node_stack, so pending annotations
// go to whichever of them is opened next. Choices and the parent's property annotations were filed
// earlier and are matched by name, which lets an annotation above a node point at a property
// inside it.
void bind_dtd_nodes(analyze_dts &ctx, dts_node *node) {
    if (dtd_node *choice = find_choice_by_value(ctx, node->name)) {
        choice->dts_id = node->id;
    }
    if (node->parent) {
        if (dtd_node *p = find_parent_prop_dtd(node->parent, node->name)) {
            p->dts_id = node->id;
        }
    }
    if (ctx.pending.empty()) {
        return;
    }
    // Only ownership moves, so the raw pointers held in choices, matches and modules stay valid.
    // The clear() puts the moved-from container into a known empty state.
    node->list_dtd_node = std::move(ctx.pending);
    ctx.pending.clear();
    for (auto &d : node->list_dtd_node) {
        if (d->kind == DTD_MODULE || d->kind == DTD_DEVICE) {
            d->dts_id = node->id;
        } else if (d->kind == DTD_MATCH && d->value == node->name) {
            d->dts_id = node->id;
            // Match and choice are joined by their quoted name. The dts_id of the choice then
            // leads to the node whose value receives the option.
            dtd_node *choice = find_choice_by_name(ctx, d->name);
            if (!choice) {
                return;
            }
            dts_node *owner = find_dts_node(ctx, choice->dts_id);
            if (!owner) {
                std::printf(" line:%dis a match, can't find it's owner choice,error!!\n", ctx.line_no);
                return;
            }
            // This serves option nodes that come after the choice's list of references; take_refs
            // picks up those bound before it.
            if (owner->value && owner->value->kind == VALUE_REFS) {
                add_option_node(*owner->value, node);
            }
        }
    }
}

// Each token adds one entry to cells, hex_flags and line_ids, so one index means the same cell in
// all three. The flag keeps the notation of the source: 0x10 sets it, 16 does not.
static void take_cells(analyze_dts &ctx, def_value &value, std::string text) {
    for (;;) {
        size_t blank = text.find(' ');
        std::string token = get_alpha_str(text.substr(0, blank));
        if (token.empty()) {
            return;
        }
        value.cells.push_back(parse_int_text(token));
        value.hex_flags.push_back(contains(token, "0x") || contains(token, "0X"));
        value.line_ids.push_back(ctx.line_no);
        if (blank == std::string::npos) {
            return;
        }
        text = get_alpha_str(text.substr(blank + 1));
    }
}

// Expects the text behind an opening quote. In `a,b", "c` the closing quote is at 3, the comma
// behind it at 4 and the next opening quote at 6, which leaves `c` for the next round. Searching
// for the comma from the closing quote on keeps commas inside a string from splitting it.
static void take_strings(analyze_dts &ctx, def_value &value, std::string text) {
    for (;;) {
        size_t quote = text.find('"');
        std::string piece = get_alpha_str(text.substr(0, quote));
        if (piece.empty()) {
            return;
        }
        value.strings.push_back(new std::string(piece));
        value.line_ids.push_back(ctx.line_no);
        if (quote == std::string::npos) {
            return;
        }
        size_t comma = text.find(',', quote);
        if (comma == std::string::npos) {
            return;
        }
        size_t next = text.find('"', comma + 1);
        if (next == std::string::npos) {
            return;
        }
        text = text.substr(next + 1);
    }
}

// Cuts the list at each "&". A name is stored with its line number even when no option is known
// for it yet, so option_nodes can be shorter than cur_node_name.
static void take_refs(analyze_dts &ctx, def_value &value, std::string text) {
    for (;;) {
        size_t amp = text.find('&');
        std::string piece = get_alpha_str(text.substr(0, amp));
        if (piece.empty()) {
            return;
        }
        value.line_ids.push_back(ctx.line_no);
        value.cur_node_name.push_back(new std::string(piece));
        if (!ctx.dts_map.empty() && !ctx.matches.empty()) {
            dtd_node *match = find_match_by_value(ctx, piece);
            if (match) {
                if (dts_node *option = find_dts_node(ctx, match->dts_id)) {
                    add_option_node(value, option);
                }
            }
        }
        if (amp == std::string::npos) {
            return;
        }
        text = text.substr(amp + 1);
    }
}

int parse_dts_def_value(analyze_dts &ctx, dts_node *node, const std::string &text) {
    // "<&" has to be tried before "<", which would also match it and turn references into cells.
    // For `<&a &b>` the kind becomes VALUE_REFS and `a &b>` is kept.
    static const char *const openers[] = {"<&", "<", "\""};
    static const int kinds[] = {VALUE_REFS, VALUE_CELLS, VALUE_STRINGS};
    std::string kept = text;
    for (int i = 0; i < 3; i++) {
        size_t pos = text.find(openers[i]);
        if (pos == std::string::npos) {
            continue;
        }
        // An existing value means this line continues it: the kind is already fixed and the text
        // is kept whole. A further string may start here, but another "<" or "<&" is fatal.
        if (node->value) {
            if (i < 2) {
                std::printf("%s found in a define value??? \n", openers[i]);
                return -1;
            }
        } else {
            node->value = std::make_unique<def_value>(kinds[i]);
            node->value->owner = node;
            kept = text.substr(pos + std::string(openers[i]).size());
        }
        break;
    }
    std::string tail;
    // The comment is cut off before the value is split, or its words would end up as cells or
    // strings. It goes through analyze_line once this line's part of the value is stored.
    size_t comment = kept.find(kMarkComment);
    if (comment != std::string::npos) {
        tail = kept.substr(comment);
        kept.erase(comment);
    }
    const std::string reduced = get_alpha_str(kept);
    if (reduced.empty()) {
        return 0;
    }
    // A value without an opener on its first line (byte strings, expressions)
    // is not modelled.
    if (node->value) {
        switch (node->value->kind) {
            case VALUE_CELLS:
                take_cells(ctx, *node->value, reduced);
                break;
            case VALUE_STRINGS:
                take_strings(ctx, *node->value, reduced);
                break;
            case VALUE_REFS:
                take_refs(ctx, *node->value, reduced);
                break;
        }
    }
    if (!tail.empty()) {
        analyze_line(ctx, tail);
    }
    return 0;
}

// Takes the text behind the slash mark: a directive or the root. With `include/ "a.dtsi"` the
// first pass opens a node named "include" and sends ` "a.dtsi"` back through analyze_line while
// the slash mark is still on the stack. The second pass finds no slash, stores a.dtsi as the
// node's string value and closes both mark and node.
static int process_single_slash(analyze_dts &ctx, const std::string &text) {
    size_t slash = text.find('/');
    if (slash != std::string::npos) {
        const std::string rest = slash + 1 < text.size() ? text.substr(slash + 1) : text;
        if (!has_keystr(rest)) {
            if (node_open(ctx)) {
                std::printf("line:%d error, /xxxx/ can exist in a node ??\n", ctx.line_no);
            } else {
                ctx.node_stack.push_back(create_dts_node(ctx, text.substr(0, slash)));
                // An unterminated file name fails the parse here as on a line of its own.
                return analyze_line(ctx, rest) < 0 ? -1 : 0;
            }
        }
        return 0;
    }
    if (!contains(text, "{")) {
        size_t quote = text.find('"');
        if (!contains(text, ";") && quote != std::string::npos) {
            size_t end = text.find('"', quote + 1);
            if (end == std::string::npos) {
                std::printf("this line:%d just one \" ,error !! \n", ctx.line_no);
                return -1;
            }
            // The value replaces whatever the directive's node held, and the text between the
            // quotes is taken unchanged.
            if (node_open(ctx)) {
                dts_node *top = ctx.node_stack.back();
                top->value = std::make_unique<def_value>(VALUE_STRINGS);
                top->value->owner = top;
                top->value->strings.push_back(new std::string(text.substr(quote + 1, end - quote - 1)));
            }
        }
        pop_keystr(ctx);
        pop_node(ctx);
        return 0;
    }
    if (node_open(ctx)) {
        std::printf("line:%d error, \"/{\" can exist in a node ??\n", ctx.line_no);
        return -1;
    }
    dts_node *root = create_dts_node(ctx, "/");
    // The root takes over the pending annotations without bind_dtd_nodes, so their dts_id is not
    // set here.
    root->list_dtd_node = std::move(ctx.pending);
    ctx.pending.clear();
    ctx.node_stack.push_back(root);
    // The slash mark gives way to a brace mark, so that following lines without a mark reach
    // process_single_braces, which can then close the root like any other node.
    pop_keystr(ctx);
    ctx.keystr_stack.push_back(kMarkBrace);
    return 0;
}

// The name is filled only when the brace mark is on this very line; with an empty name the line
// belongs to a body that is already open. In `uart0: serial` the label becomes the node's name,
// the one references are compared with, and the part behind the colon becomes the device.
static int process_single_braces(analyze_dts &ctx, const std::string &name, const std::string &text) {
    if (!name.empty()) {
        std::string q = get_alpha_str(name);
        std::string device;
        size_t colon = q.find(':');
        if (colon != std::string::npos) {
            device = q.substr(colon + 1);
            q.erase(colon);
        }
        dts_node *node = create_dts_node(ctx, q);
        node->device = device;
        if (node_open(ctx)) {
            node->parent = ctx.node_stack.back();
        }
        ctx.node_stack.push_back(node);
        bind_dtd_nodes(ctx, node);
    }
    // A body closes only when "}" and ";" are both in the text, and one call closes one level.
    // Node and mark are popped together to keep the two stacks in step.
    if (contains(text, "}") && contains(text, ";")) {
        if (!node_open(ctx)) {
            std::printf("something is wrong,  a dts_node is not belonging / \n");
            return -1;
        }
        pop_node(ctx);
        pop_keystr(ctx);
    }
    return 0;
}

static int process_assign(analyze_dts &ctx, const std::string &name, const std::string &text) {
    const std::string n = get_alpha_str(name);
    dts_node *target;
    // No name means that the "=" was on an earlier line, so the node on top of the stack is the
    // property whose value goes on here.
    if (n.empty()) {
        if (!node_open(ctx)) {
            std::printf(" = is not in a node!!error \n");
            return -1;
        }
        target = ctx.node_stack.back();
    } else {
        if (!node_open(ctx)) {
            std::printf("this line:%d don't in a dts_node ??\n", ctx.line_no);
            return -1;
        }
        target = create_dts_node(ctx, n);
        target->parent = ctx.node_stack.back();
        ctx.node_stack.push_back(target);
        bind_dtd_nodes(ctx, target);
    }
    if (parse_dts_def_value(ctx, target, text) < 0) {
        return -1;
    }
    if (contains(text, ";")) {
        pop_keystr(ctx);
        // With a description still to come on this line the property stays on the stack;
        // set_descripts needs it there to attach the text and then pops it.
        if (!ctx.desc_follows) {
            pop_node(ctx);
        }
    }
    return 0;
}

static int set_descripts(analyze_dts &ctx, const std::string &text) {
    size_t end = text.find(kMarkCommentEnd);
    const std::string cut = text.substr(0, end);
    ctx.desc_follows = 0;
    if (node_open(ctx)) {
        ctx.node_stack.back()->descriptions.push_back(new std::string(cut));
        pop_node(ctx);
    }
    // Until the end mark is found the description mark stays on the stack. Behind it, the two
    // characters of the mark are skipped and the remainder is parsed as a line of its own.
    if (end != std::string::npos) {
        pop_keystr(ctx);
        if (end + 2 < text.size()) {
            return analyze_line(ctx, text.substr(end + 2));
        }
    }
    return 0;
}

static int process_comment(analyze_dts &ctx, const std::string &text) {
    size_t end = text.find(kMarkCommentEnd);
    if (end == std::string::npos) {
        return 0;
    }
    // The mark has to go before the remainder is parsed, because analyze_line ignores marks while
    // a comment is open. A remainder without a mark is dropped.
    pop_keystr(ctx);
    const std::string after = text.substr(end + 2);
    if (!after.empty() && has_keystr(after)) {
        return analyze_line(ctx, after);
    }
    return 0;
}

namespace {
// analyze_line leaves through many returns, and an allocation failure can unwind it; the
// destructor lowers the depth in each case.
struct DepthGuard {
    explicit DepthGuard(analyze_dts &c) : ctx(c) { ctx.depth++; }
    ~DepthGuard() { ctx.depth--; }
    analyze_dts &ctx;
};
}  // namespace

// Finds a mark in the line, pushes it and lets the handler for the top of keystr_stack do the
// work. A line without a mark goes to the handler of the mark still open from earlier lines, which
// is how values, bodies and comments span lines. The handlers pop their own marks and may call
// back here with a remainder.
int analyze_line(analyze_dts &ctx, const std::string &line) {
    DepthGuard guard(ctx);
    if (ctx.depth > kMaxLineDepth) {
        std::printf("line:%d is nested too deeply\n", ctx.line_no);
        return -1;
    }
    std::string rest = line;
    std::string name;
    int mark_index = find_first_keystr(line);
    // The test is "contains", not equality, so any longer mark that includes the comment mark also
    // hides the marks inside it.
    bool in_comment = !ctx.keystr_stack.empty() && contains(ctx.keystr_stack.back(), kMarkComment);
    if (mark_index >= 0 && !in_comment) {
        const std::string mark = kKeyMarks[mark_index];
        // Annotation lines stay whole, because their handler searches for its keyword itself.
        if (mark != kMarkDtd) {
            size_t pos = line.find(mark);
            // Text in front of the mark is parsed first, as a line of its own and before the new
            // mark is pushed, since handlers are chosen by the top of the stack. A leading "};"
            // thus still closes its node. desc_follows must be set before that call, because
            // process_assign reads it when it meets the ";".
            if (pos >= 2) {
                if (line.find(kMarkDescript, pos) != std::string::npos) {
                    ctx.desc_follows = 1;
                }
                analyze_line(ctx, line.substr(0, pos));
            }
            rest = line.substr(pos + mark.size());
            // Only these two handlers use the text in front. An empty name tells them that the
            // line continues something already open.
            if (mark == kMarkAssign || mark == kMarkBrace) {
                name = line.substr(0, pos);
            }
        }
        ctx.keystr_stack.push_back(mark);
    }
    if (ctx.keystr_stack.empty()) {
        return 0;
    }
    const std::string top = ctx.keystr_stack.back();
    if (top == kMarkDescript) {
        return set_descripts(ctx, rest);
    }
    if (top == kMarkComment) {
        return process_comment(ctx, rest);
    }
    if (top == kMarkDtd) {
        return process_2slash_2dolar(ctx, rest);
    }
    // A line comment ends with its line, so the mark is dropped at once.
    if (top == kMarkLineComment) {
        pop_keystr(ctx);
        return 0;
    }
    if (top == kMarkSlash) {
        return process_single_slash(ctx, rest);
    }
    if (top == kMarkBrace) {
        return process_single_braces(ctx, name, rest);
    }
    if (top == kMarkAssign) {
        return process_assign(ctx, name, rest);
    }
    return 0;  // a stray "*/"
}

int analyze_file(const char *path, analyze_dts &ctx) {
    if (!path) {
        return 0;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return 0;
    }
    std::string line;
    while (std::getline(in, line)) {
        // Sources edited on Windows end their lines with a carriage return.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        ctx.line_no++;
        ctx.lines[ctx.line_no] = line;
        // Lines skipped after a REMOVE annotation are still counted and kept in ctx.lines; they
        // are just not parsed.
        if (ctx.ignore_lines > 0) {
            ctx.ignore_lines--;
            continue;
        }
        if (analyze_line(ctx, line) < 0) {
            return -1;
        }
    }
    // Set only after the last line went through, so a file that could not be opened, which also
    // returns 0, leaves it untouched.
    ctx.parsed = 1;
    return 0;
}
