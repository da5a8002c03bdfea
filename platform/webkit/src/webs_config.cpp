// The route file and the user and role file. Both are lines of a keyword and
// name=value fields; '#' starts a comment. Any line the kit does not know
// fails the whole file, so a typo never leaves a route open by accident.
//
//   route uri=/sd/ handler=file protected
//   route uri=/ handler=file
//   role name=administrator abilities=view,manage
//   user name=admin roles=administrator
#include <cstdio>
#include <fstream>
#include <sstream>

#include "webs_core.h"

namespace webs {
namespace {

struct Line {
    std::string keyword;
    std::map<std::string, std::string> fields;
    std::vector<std::string> flags;
};

bool Split(const std::string &text, Line *line) {
    std::istringstream in(text);
    std::string tok;
    if (!(in >> line->keyword))
        return false;
    while (in >> tok) {
        size_t eq = tok.find('=');
        if (eq == std::string::npos)
            line->flags.push_back(tok);
        else if (eq == 0 || !line->fields.emplace(tok.substr(0, eq), tok.substr(eq + 1)).second)
            return false;
    }
    return true;
}

// Calls fn for each non-empty line; false (with the line reported) on the
// first line fn refuses or when the file cannot be read.
template <typename Fn>
bool ForLines(const char *file, Fn fn) {
    std::ifstream in(file);
    if (!in) {
        websErrorLog("cannot open %s", file);
        return false;
    }
    std::string text;
    int n = 0;
    while (std::getline(in, text)) {
        ++n;
        size_t hash = text.find('#');
        if (hash != std::string::npos)
            text.resize(hash);
        if (text.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        Line line;
        if (!Split(text, &line) || !fn(line)) {
            websErrorLog("%s:%d: bad line", file, n);
            return false;
        }
    }
    return true;
}

}  // namespace

bool LoadRoutes(const char *file, std::vector<Route> *routes) {
    return ForLines(file, [&](const Line &l) {
        if (l.keyword != "route" || l.fields.size() != 2 || !l.fields.count("uri") ||
            !l.fields.count("handler"))
            return false;
        Route r;
        r.prefix = l.fields.at("uri");
        r.handler = l.fields.at("handler");
        if (r.prefix.empty() || r.prefix[0] != '/' || !K().services.count(r.handler))
            return false;
        for (const std::string &f : l.flags) {
            if (f != "protected")
                return false;
            r.isProtected = true;
        }
        routes->push_back(r);
        return true;
    });
}

bool LoadAuth(const char *file) {
    std::vector<std::string> roles, users;
    bool ok = ForLines(file, [&](const Line &l) {
        if (!l.flags.empty() || !l.fields.count("name"))
            return false;
        if (l.keyword == "role") {
            for (const auto &f : l.fields)
                if (f.first != "name" && f.first != "abilities")
                    return false;
            roles.push_back(l.fields.at("name"));
            return true;
        }
        if (l.keyword == "user") {
            for (const auto &f : l.fields)
                if (f.first != "name" && f.first != "roles")
                    return false;
            users.push_back(l.fields.at("name"));
            return true;
        }
        return false;
    });
    if (ok) {
        K().roles = roles;
        K().users = users;
    }
    return ok;
}

}  // namespace webs
