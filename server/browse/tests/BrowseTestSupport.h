#pragma once

#include <fstream>
#include <string>

namespace browseTest {

// Whether a module of that file name is loaded into this process.
inline bool moduleMapped(const std::string& file) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.size() > file.size() &&
            line.compare(line.size() - file.size() - 1, std::string::npos, "/" + file) == 0)
            return true;
    }
    return false;
}

}  // namespace browseTest
