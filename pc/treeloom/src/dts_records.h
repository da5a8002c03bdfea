// Records of one parse: the kept source lines, the device-tree nodes with
// their values, and the annotations bound to them.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

constexpr int UNBOUND_ID = -1;

enum dtd_kind {
    DTD_PROJECT = 0,
    DTD_MODULE = 1,
    DTD_DEVICE = 2,
    DTD_PROP_U32 = 3,
    DTD_PROP_STR = 4,
    DTD_PROP_CHOICE = 5,
    DTD_MATCH = 6,
};

enum def_value_kind {
    VALUE_REFS = 0,     // <&a &b>
    VALUE_CELLS = 1,    // <1 0x2>
    VALUE_STRINGS = 2,  // "a", "b"
};

struct dts_node;

// Owns the texts its lists point to.
using text_list = std::list<std::string *>;
void clear_texts(text_list &texts);
void copy_texts(const text_list &from, text_list &to);

struct def_value {
    explicit def_value(int k) : kind(k) {}
    ~def_value();
    def_value(const def_value &) = delete;
    def_value &operator=(const def_value &) = delete;

    int kind;
    std::vector<int> line_ids;  // one source line per value, in value order
    std::list<int> cells;
    std::vector<int> hex_flags;  // parallel to cells: written with "0x"
    text_list strings;
    dts_node *owner = nullptr;
    text_list cur_node_name;  // names referenced by a references value
    text_list option_names;   // option nodes of a choice, parallel to option_nodes
    std::vector<dts_node *> option_nodes;
};

// One annotation line.
struct dtd_node {
    int kind = DTD_PROJECT;
    int line = 0;
    std::string name;   // quoted display name (PROP_CHOICE, MATCH)
    std::string value;  // text behind the "="
    int dts_id = UNBOUND_ID;
    std::vector<dtd_node *> devices;     // MODULE
    std::vector<dtd_node *> properties;  // MODULE, DEVICE, MATCH
    int val_num = 1;
    int display_lev = 1;
};

using dtd_list = std::vector<std::unique_ptr<dtd_node>>;

// One device-tree node, property or directive.
struct dts_node {
    ~dts_node() { clear_texts(descriptions); }

    int id = 0;
    std::string name;
    std::string device;  // text behind the label's colon; empty when none
    int line = 0;
    dtd_list list_dtd_node;
    dts_node *parent = nullptr;
    std::unique_ptr<def_value> value;
    std::unique_ptr<def_value> snapshot;  // the value as the last read saw it
    text_list descriptions;
};

// The parse context.
struct analyze_dts {
    int parsed = 0;
    int line_no = 0;
    int ignore_lines = 0;
    int desc_follows = 0;
    int next_id = 0;
    int depth = 0;  // nesting of analyze_line on one source line
    std::map<int, std::string> lines;
    std::map<int, dts_node *> dts_map;
    std::vector<std::unique_ptr<dts_node>> all_nodes;
    std::list<dtd_node *> choices;  // newest first
    std::list<dtd_node *> matches;  // newest first
    std::vector<dtd_node *> modules;
    dtd_node *cur_match = nullptr;
    dtd_list pending;  // dtd_node_unit
    std::vector<std::string> keystr_stack;
    std::vector<dts_node *> node_stack;
};

std::unique_ptr<def_value> copy_def_value(const def_value &value);
dts_node *find_dts_node(analyze_dts &ctx, int id);

// Print formats of the model.
void print_def_value(const def_value &value);
void print_dts_node(const dts_node &node);
void print_dtd_node(const dtd_node &node);
