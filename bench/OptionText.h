#pragma once

#include <sstream>
#include <string>
#include <vector>

// An option's list of values, as given on the command line: "200,1000".
inline std::vector<std::string> splitAtCommas(const std::string& text)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, ','))
        parts.push_back(part);
    return parts;
}
