// One annotation and the value of the device-tree property bound to it.
#include <cstdio>

#include "dts_records.h"
#include "treeloom.h"
#include "tree_writer.h"

prop::prop() : parser_(nullptr), node_(nullptr) {}

// Borrows both pointers: the destructor deletes neither, so parser and annotation have to outlive
// the prop.
prop::prop(dtd_parser *parser, dtd_node *node) : parser_(parser), node_(node) {}

prop::~prop() {}

// The node bound to the annotation; an id that has no node is reported.
dts_node *prop::boundNode(bool report) {
    // UNBOUND_ID is negative, so an annotation that was never bound gives null here without a
    // report.
    if (!node_ || !parser_ || node_->dts_id < 0 || !parser_->context_) {
        return nullptr;
    }
    if (report) {
        return parser_->find_dts(node_->dts_id);
    }
    return find_dts_node(*parser_->context_, node_->dts_id);
}

// The quoted name wins over the text behind the "=": a choice named "Panel" goes by that, a
// property without a quoted name by its value. The pointer leads into the annotation itself.
std::string *prop::getName() {
    if (!node_) {
        return nullptr;
    }
    if (!node_->name.empty()) {
        return &node_->name;
    }
    if (!node_->value.empty()) {
        return &node_->value;
    }
    return nullptr;
}

ValueType_t prop::getType() {
    if (!node_) {
        return UNKNOWN;
    }
    switch (node_->kind) {
        case DTD_PROP_CHOICE:
            return CHOICE;
        case DTD_PROP_U32:
            return U32;
        case DTD_PROP_STR:
            return STR;
        case DTD_MATCH:
            return MATCH;
        default:
            return UNKNOWN;
    }
}

int prop::getShowLevel() {
    return node_ ? node_->display_lev : 0;
}

int prop::getDescripts(std::list<std::string *> **out) {
    if (!out) {
        return -1;
    }
    *out = nullptr;
    dts_node *node = boundNode(true);
    if (!node) {
        return -1;
    }
    *out = &node->descriptions;
    return 0;
}

// Hands out the node's own list, not a copy: std::list<int> for U32, std::list<std::string *> for
// STR and CHOICE. A result of 0 can still leave a null pointer, when no node or value is bound or
// the type has no list, so callers have to test it.
int prop::getValue(void **out) {
    if (!out) {
        return -1;
    }
    *out = nullptr;
    dts_node *node = boundNode(true);
    if (!node || !node->value) {
        return 0;
    }
    def_value &value = *node->value;
    // Taken before the caller can edit the list. save_change refuses a node without a snapshot, so
    // getValue has to come before setValue.
    node->snapshot = copy_def_value(value);
    switch (getType()) {
        case U32:
            if (value.kind != VALUE_CELLS) {
                return -1;
            }
            *out = &value.cells;
            break;
        case STR:
            if (value.kind != VALUE_STRINGS) {
                return -1;
            }
            *out = &value.strings;
            break;
        case CHOICE:
            *out = &value.cur_node_name;
            break;
        default:
            break;
    }
    return 0;
}

// A failed rewrite gets its own code, because the model already holds the new values by then,
// unlike after the argument errors.
static int rewrite_result(dtd_parser *parser, dts_node *node) {
    return parser->saveChange(node) < 0 ? TREELOOM_E_REWRITE : 0;
}

int prop::setValue(std::list<int> *values) {
    if (!values || getType() != U32) {
        return -1;
    }
    dts_node *node = boundNode(true);
    if (!node) {
        return -2;
    }
    if (!node->value || node->value->kind != VALUE_CELLS) {
        return -3;
    }
    std::list<int> &cells = node->value->cells;
    // A caller may edit the list from getValue in place and pass it back; the values are then
    // stored already and only the source lines remain to be rewritten.
    if (values != &cells) {
        // The count is fixed, since line_ids and hex_flags hold one entry per cell.
        if (values->size() != cells.size()) {
            return -4;
        }
        cells = *values;
    }
    return rewrite_result(parser_, node);
}

int prop::setValue(std::list<std::string *> *values) {
    if (!values) {
        return -1;
    }
    dts_node *node = boundNode(true);
    if (!node) {
        return -2;
    }
    if (!node->value) {
        return -3;
    }
    text_list *target = nullptr;
    if (getType() == STR && node->value->kind == VALUE_STRINGS) {
        target = &node->value->strings;
    } else if (getType() == CHOICE) {
        target = &node->value->cur_node_name;
    }
    if (!target || target->empty()) {
        return -3;
    }
    if (values != target) {
        if (values->size() != target->size()) {
            return -4;
        }
        // Checked in full before the first assignment, so a null entry cannot leave the value half
        // changed.
        for (const std::string *t : *values) {
            if (!t) {
                return -3;
            }
        }
        // Assigns into the existing strings, so the node keeps its own pointers and the caller
        // keeps theirs.
        auto src = values->begin();
        for (std::string *dst : *target) {
            *dst = **src++;
        }
    }
    return rewrite_result(parser_, node);
}

// Returns 1 when the list was handed out and 0 when no node or value is bound. On 0 and -1 the
// caller's pointer stays untouched, unlike in getValue.
int prop::getOptionalValue(std::list<std::string *> **out) {
    dts_node *node = boundNode(true);
    if (!node || !node->value) {
        return 0;
    }
    if (getType() != CHOICE) {
        return -1;
    }
    if (!out) {
        return -1;
    }
    *out = &node->value->option_names;
    return 1;
}

void prop::print() {
    if (!node_) {
        return;
    }
    if (parser_) {
        parser_->print(node_->dts_id);
    }
    print_dtd_node(*node_);
}
