#pragma once

#include <string>
#include <vector>

#include "QtMediaFixtures.h"

// Reference and index movies written by tests/media/ref_movie.py, a builder
// that knows nothing of the reader, from a JSON description.
namespace qt_media {

inline const std::string& refMovieBuilder() {
    static const std::string builder = (halvex::test::buildBin() / "ref_movie.py").string();
    return builder;
}

// The system's form of a native absolute path: \tmp\...\a.dv.
inline std::string systemPath(const fs::path& file) {
    std::string text = file.string();
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return text;
}

// The text as a JSON string, quotes included.
inline std::string jsonString(const std::string& text) {
    std::string escaped = "\"";
    for (const char c : text) escaped += c == '\\' || c == '"' ? std::string{'\\', c} : std::string(1, c);
    return escaped + "\"";
}

// [[pos, size], ...] of the packets.
inline std::string samplesJson(const std::vector<Packet>& frames) {
    std::string samples;
    for (const Packet& p : frames) {
        samples += (samples.empty() ? "" : ",") + std::string("[") + std::to_string(p.pos) + "," +
                   std::to_string(p.size) + "]";
    }
    return "[" + samples + "]";
}

// Writes folder/name from the description's JSON object text.
inline fs::path buildRefMovie(const fs::path& folder, const std::string& name, const std::string& description) {
    const fs::path json = folder / (name + ".json");
    halvex::test::writeFile(json, description);
    const fs::path movie = folder / name;
    const auto built = halvex::test::run({"python3", refMovieBuilder(), json.string(), movie.string()});
    EXPECT_EQ(built.exitCode, 0) << built.err;
    return movie;
}

}  // namespace qt_media
