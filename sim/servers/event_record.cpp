// The event server's record file: written by the server, read by tests and
// tools.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "sim_servers.h"

namespace morvin::sim {

// Leaves no raw tab or newline in its result, which lets read_event_record treat a newline as the
// end of an event and the first tab as the end of its name. Bytes from 0x80 up pass unchanged.
std::string escape(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string unescape(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        if (c == 't') {
            out += '\t';
        } else if (c == 'n') {
            out += '\n';
        } else if (c == 'x' && i + 2 < text.size()) {
            // Here i stands on the 'x', and both digits must exist: for "\x1f", i is 1 and 1 + 2 <
            // 4 holds.
            out += static_cast<char>(std::strtoul(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<RecordedEvent> read_event_record(const std::string &path)
{
    std::vector<RecordedEvent> events;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        // Lines without a tab are skipped, and a file that cannot be opened gives an empty list.
        size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        events.push_back({unescape(line.substr(0, tab)), unescape(line.substr(tab + 1))});
    }
    return events;
}

} // namespace morvin::sim
