// The line-by-line parser of annotated device-tree sources. Two stacks stand in
// for a grammar: the open syntax marks and the open nodes.
#pragma once

#include <string>

#include "dts_records.h"

// 0 when the file was read to its end (also when it cannot be opened), -1
// when a line failed fatally.
int analyze_file(const char *path, analyze_dts &ctx);
// One source line, or a part of one: 0, or -1 on a fatal error.
int analyze_line(analyze_dts &ctx, const std::string &text);

dts_node *create_dts_node(analyze_dts &ctx, const std::string &name);
void bind_dtd_nodes(analyze_dts &ctx, dts_node *node);
int parse_dts_def_value(analyze_dts &ctx, dts_node *node, const std::string &text);

// Annotation lines ("//$$ ").
int process_2slash_2dolar(analyze_dts &ctx, const std::string &line);
dtd_node *parse_for_dtd_node(analyze_dts &ctx, int kind, const std::string &line);
