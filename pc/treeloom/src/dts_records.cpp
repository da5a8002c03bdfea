/*
 * Manages the memory of the text lists, makes the copy of a value that serves as its snapshot,
 * looks up nodes by id and prints the records. The lists own heap strings through raw pointers, so
 * whoever fills one has to allocate with new, and the destructors free them through clear_texts.
 * Links between records, such as owner and option_nodes, are plain pointers that are not freed
 * here. Printing goes down from a record to what hangs on it: a device-tree node prints its value,
 * an annotation its devices and properties.
 */
#include "dts_records.h"

#include <cstdio>

// The list is emptied as well as freed, so a second call on it, for example from a destructor,
// does not delete the same strings again.
void clear_texts(text_list &texts) {
    for (std::string *t : texts) {
        delete t;
    }
    texts.clear();
}

// Appends fresh copies and leaves what the target already holds. The two lists then share no
// string, so each can be cleared on its own. Entries must not be null.
void copy_texts(const text_list &from, text_list &to) {
    for (const std::string *t : from) {
        to.push_back(new std::string(*t));
    }
}

def_value::~def_value() {
    clear_texts(strings);
    clear_texts(cur_node_name);
    clear_texts(option_names);
}

// Fills only the lists that the value's kind uses. line_ids, hex_flags and option_nodes stay empty
// in the copy, because save_change takes lines and number bases from the live value and only the
// old values from the snapshot. Such a copy therefore cannot stand in for the value itself.
std::unique_ptr<def_value> copy_def_value(const def_value &value) {
    auto copy = std::make_unique<def_value>(value.kind);
    copy->owner = value.owner;
    switch (value.kind) {
        case VALUE_CELLS:
            copy->cells = value.cells;
            break;
        case VALUE_STRINGS:
            copy_texts(value.strings, copy->strings);
            break;
        case VALUE_REFS:
            copy_texts(value.cur_node_name, copy->cur_node_name);
            copy_texts(value.option_names, copy->option_names);
            break;
    }
    return copy;
}

// Uses find, since operator[] would insert a null entry for an unknown id.
dts_node *find_dts_node(analyze_dts &ctx, int id) {
    auto it = ctx.dts_map.find(id);
    return it == ctx.dts_map.end() ? nullptr : it->second;
}

void print_def_value(const def_value &value) {
    std::printf("def_value type is ");
    switch (value.kind) {
        case VALUE_REFS:
            std::printf("current values are:");
            for (const std::string *t : value.cur_node_name) {
                std::printf("%s ", t->c_str());
            }
            std::printf("\noption values are:");
            for (const std::string *t : value.option_names) {
                std::printf("%s ", t->c_str());
            }
            std::printf("\n");
            break;
        case VALUE_CELLS: {
            std::printf("int,value is :");
            auto flag = value.hex_flags.begin();
            for (int cell : value.cells) {
                // The end check comes first, so cells beyond the last flag print as decimal: cells
                // 16 and 16 with the single flag 1 print as 0x10 and 16.
                bool hex = flag != value.hex_flags.end() && *flag++;
                std::printf(hex ? "0x%x  " : "%d  ", cell);
            }
            std::printf("\n");
            break;
        }
        case VALUE_STRINGS:
            std::printf("string, values is:\n");
            for (const std::string *t : value.strings) {
                std::printf("%s ", t->c_str());
            }
            std::printf("\n");
            break;
        default:
            std::printf("this def_value is invalid \n");
            break;
    }
    if (!value.line_ids.empty()) {
        std::printf("values line id:");
        for (int id : value.line_ids) {
            std::printf("%d ", id);
        }
        std::printf("\n");
    }
}

void print_dts_node(const dts_node &node) {
    std::printf("dts_node:[%s", node.name.c_str());
    if (!node.device.empty()) {
        std::printf(":%s", node.device.c_str());
    }
    std::printf(" @%d]", node.id);
    if (node.parent) {
        std::printf(" father :%s\n", node.parent->name.c_str());
    }
    if (node.value) {
        std::printf(" ^");
        print_def_value(*node.value);
    }
    std::printf(" ^");
    if (!node.descriptions.empty()) {
        std::printf(" descripts is:\n");
        for (const std::string *t : node.descriptions) {
            std::printf("%s\n", t->c_str());
        }
    }
}

static const char *dtd_kind_name(int kind) {
    switch (kind) {
        case DTD_MODULE:
            return "MODULE";
        case DTD_DEVICE:
            return "DEVICE";
        case DTD_PROP_U32:
            return "U32";
        case DTD_PROP_STR:
            return "STR";
        case DTD_PROP_CHOICE:
            return "CHOICE";
        case DTD_MATCH:
            return "MATCH";
        default:
            return "unknown";
    }
}

void print_dtd_node(const dtd_node &node) {
    std::printf("%s ", dtd_kind_name(node.kind));
    // These two kinds carry a quoted name besides the text behind the "=", so both are shown.
    if (node.kind == DTD_PROP_CHOICE || node.kind == DTD_MATCH) {
        std::printf("dtd_node[%s=%s @%d] ", node.name.c_str(), node.value.c_str(), node.dts_id);
    } else {
        std::printf("dtd_node[%s @%d] ", node.value.c_str(), node.dts_id);
    }
    std::printf(",line id:%d, val_num:%d,display_lev:%d\n", node.line, node.val_num, node.display_lev);
    if (!node.devices.empty()) {
        std::printf("device:\n");
        // Recurses, so a module prints its devices and each device its own properties; the links
        // must not form a cycle, or this would not end.
        for (const dtd_node *d : node.devices) {
            print_dtd_node(*d);
        }
        std::printf("\n\n\n");
    }
    if (!node.properties.empty()) {
        std::printf("prop:\n");
        for (const dtd_node *p : node.properties) {
            print_dtd_node(*p);
        }
        std::printf("\n\n\n");
    }
}
