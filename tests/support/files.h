// Small file helpers for tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::string read_file(const std::string &path)
{
    // A file that cannot be opened gives an empty string, just as an empty file does.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> read_lines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline std::vector<std::string> split(const std::string &text, char sep)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep))
        parts.push_back(part);
    // getline reports no empty part after a final separator, so it is added here: "a,b," split at
    // ',' gives "a", "b" and "", while an empty text gives no parts.
    if (!text.empty() && text.back() == sep)
        parts.emplace_back();
    return parts;
}
