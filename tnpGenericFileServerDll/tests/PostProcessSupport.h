#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ProgressLog.h"
#include "TestSupport.h"

namespace postprocess {

// An executable python3 program. The system's interpreter starts in a fraction
// of a second; a version manager's shim on PATH can take more than a second.
inline void writeProgram(const std::filesystem::path& file, const std::string& body) {
    const char* interpreter =
        std::filesystem::exists("/usr/bin/python3") ? "#!/usr/bin/python3\n" : "#!/usr/bin/env python3\n";
    halvex::test::writeFile(file, interpreter + body);
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

}  // namespace postprocess
