// Requests of the control server's HTTP control (outside input: paths and
// POST bodies) answered by its handlers over a scratch catalogue. The first
// byte chooses GET, POST without a body, or POST with the body after the
// first line end. A request is answered with JSON that reads back as what was
// sent, or refused with 400 or 403 and nothing else; only "/terminate" ends
// the server, and a crash is primed exactly when the body asks for it.
#include <json/reader.h>
#include <json/writer.h>
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "ControlHTTP.h"
#include "FuzzSupport.h"
#include "PlannedCrash.h"
#include "Registry.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnException.h"

namespace {

// The version row, and volumes with and without movies, names with a quote
// and a space.
constexpr const char* kRows =
    "INSERT INTO tVersion VALUES (3, 31);"
    "INSERT INTO tServerType VALUES (1, 'GenericFileServer');"
    "INSERT INTO tServers (serverid, servertype, typemask, isvisible, hostname, displayname)"
    " VALUES (1, 1, 2, 1, 'media01', 'Dest');"
    "INSERT INTO tVolumes VALUES (10, 1, 'News', '\\news', NULL), (20, 1, 'Empty', '\\empty', NULL),"
    " (30, 1, 'Late''s News', '\\late', NULL);"
    "INSERT INTO tMovies VALUES (100, 10, 'Headlines', 'headlines.mxf', 0, 0, 250, 0, 1, 0, 1, 0, 0, 0),"
    " (101, 10, 'Weather', 'weather.mxf', 0, 0, 250, 0, 1, 0, 1, 0, 0, 0);";

void makeCatalogue() {
    const auto folder = halvex::fuzz::scratchFolder() / "catalogue";
    std::filesystem::create_directories(folder / "Instance0");
    std::ifstream schema(HALVEX_CATALOGUE_SQL);
    const std::string sql((std::istreambuf_iterator<char>(schema)), std::istreambuf_iterator<char>());
    sqlite3* database = nullptr;
    if (sqlite3_open((folder / "Instance0" / "Halvex.db").c_str(), &database) != SQLITE_OK ||
        sqlite3_exec(database, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(database, kRows, nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::abort();
    }
    sqlite3_close(database);
    tnUtils::Registry::WriteLocalMachineValue(L"Software\\Tolvern\\Halvex\\Server", L"DBPath",
                                              tnUtils::Strings::ToWide((folder / "Halvex.db").string()));
}

// What the body asks of "/primedcrashes", read as the interface reads it.
struct CrashRequest {
    bool enabled = false;
    std::wstring place;
};

CrashRequest crashRequestOf(const std::string& body) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::istringstream in(body);
    std::string ignored;
    Json::parseFromStream(builder, in, &root, &ignored);
    CrashRequest request;
    if (!root.isObject()) return request;
    const Json::Value& enabled = root["enabled"];
    const Json::Value& location = root["location"];
    request.enabled = enabled.isConvertibleTo(Json::booleanValue) && enabled.asBool();
    if (location.isString()) request.place = tnUtils::Strings::ToWide(location.asString());
    return request;
}

// A reply written as the server writes it is JSON that reads back to the same
// text.
void checkWritten(const Json::Value& reply) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    const std::string text = Json::writeString(writer, reply);
    Json::Value back;
    std::string errors;
    std::istringstream in(text);
    FUZZ_CHECK(Json::parseFromStream(Json::CharReaderBuilder(), in, &back, &errors));
    FUZZ_CHECK(Json::writeString(writer, back) == text);
}

void post(const std::string& path, const std::optional<std::string>& body) {
    bool terminate = false;
    const Json::Value reply = ControlHTTP::postReply(path, body, terminate);
    checkWritten(reply);
    FUZZ_CHECK(terminate == (path == "/terminate"));
    if (path != "/primedcrashes") return;
    const CrashRequest asked = crashRequestOf(*body);
    FUZZ_CHECK(reply.asString() == (asked.enabled ? "OK - crash primed" : "OK - crash defused"));
    FUZZ_CHECK(tnUtils::Crashing::shouldCrash(asked.place) == asked.enabled);
    // Nothing passes a place here; the set of places stays small.
    tnUtils::Crashing::defuseCrash(asked.place);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("HALVEX_REGISTRY_DIR", (halvex::fuzz::scratchFolder() / "registry").c_str(), 1);
    TL_SetLogToConsole(false);
    TL_SetLogToService(false);
    makeCatalogue();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto selected = halvex::fuzz::select(data, size);
    const std::string input(halvex::fuzz::bytesOf(selected.data, selected.size));
    const std::size_t lineEnd = input.find('\n');
    const std::string path = input.substr(0, lineEnd);
    try {
        switch (selected.selector % 3) {
            case 0:
                checkWritten(ControlHTTP::getReply(path));
                break;
            case 1:
                post(path, std::nullopt);
                break;
            default:
                post(path, lineEnd == std::string::npos ? std::string() : input.substr(lineEnd + 1));
                break;
        }
    } catch (const tnException& e) {
        FUZZ_CHECK(e.code() == 403 || e.code() == 400);
    }
    return 0;
}
