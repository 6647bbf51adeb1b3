// The configurator's store from a shell, for set-up scripts that make a
// catalogue as the configurator does:
//   halvex-catalogue FILE [WORD...]
// loads the catalogue FILE (made with the current schema when missing: the
// server types of the plug-ins beside this program, one engine named after
// this computer), adds what the words say in their order and saves it through
// the configurator's model (with its backups beside the file):
//   server NAME TYPE     a server of the type (any case), whose plug-in loads;
//                        the settings below apply to the last server named
//   volume NAME ROOT     a volume of the server
//   typemask=N visible=0|1 browsable=0|1 wrapper=N autotransfer=N group=N
//   maxsrc=N maxdest=N host=TEXT attributes=TEXT
//   codec=CONFIG         a codec configuration of the master list, by its
//   default-codec=CONFIG config name (the second its default)
//   destination=VOLUME   the default destination: the volume of that name,
//                        of any server of the words
//   essence=VOLUME       an EDL server's essence volume (any server of the
//                        words): the servers its EDLs' media are looked for on
//   engine HOST GROUP    a transfer engine; the first replaces the engines
//   sync HOST            a sync server; the first replaces the list
// Exit 0; 1 when the catalogue cannot be made, loaded or saved, or a name is
// unknown; 2 for a usage error.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ServerStore.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnMasterCodecList.h"

namespace {

using ConfigurationWizard::ServerStore;
using tnUtils::Strings::ToNarrow;
using tnUtils::Strings::ToWide;

constexpr const char* kUsage =
    "usage: halvex-catalogue FILE [server NAME TYPE | volume NAME ROOT | KEY=VALUE | engine HOST GROUP | sync HOST]"
    "...\n";

// A word the program cannot follow: its exit code (2 a usage error, 1 a name
// the catalogue does not know) and what to say.
class WordError {
public:
    explicit WordError(std::string text, int exitCode = 2) : m_text(std::move(text)), m_exitCode(exitCode) {}
    const std::string& text() const { return m_text; }
    int exitCode() const { return m_exitCode; }

private:
    std::string m_text;
    int m_exitCode;
};

constexpr int kUnknownName = 1;

// The catalogue file the words name.
class FileStore : public ServerStore {
public:
    explicit FileStore(std::wstring file) : m_file(std::move(file)) {}
    tn::Path databasePath() const override { return tn::Path::file(m_file); }

private:
    std::wstring m_file;
};

std::int64_t numberOf(const std::string& key, const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 0);
    if (text.empty() || errno != 0 || *end != '\0') throw WordError(key + " takes a number, not '" + text + "'");
    return value;
}

bool flagOf(const std::string& key, const std::string& text) {
    if (text != "0" && text != "1") throw WordError(key + " takes 0 or 1, not '" + text + "'");
    return text == "1";
}

// A server of the words, with the names its settings refer to.
struct Planned {
    std::unique_ptr<CCfgServer> server;
    std::wstring destination;
    std::wstring essence;
};

class Words {
public:
    Words(ServerStore& store, const tnMasterCodecList& codecs) : m_store(store), m_codecs(codecs) {}

    void apply(const std::vector<std::string>& words) {
        for (std::size_t at = 0; at < words.size();) at = applyOne(words, at);
        resolveDestinations();
        for (const Planned& planned : m_planned) m_store.AddServer(planned.server.get());
        if (m_engines) m_store.SetEngines(*m_engines);
        if (m_syncServers) m_store.GetSyncServerList().assign(m_syncServers->begin(), m_syncServers->end());
    }

private:
    static const std::string& operand(const std::vector<std::string>& words, std::size_t at, const char* what) {
        if (at >= words.size()) throw WordError(std::string("missing ") + what);
        return words[at];
    }

    std::size_t applyOne(const std::vector<std::string>& words, std::size_t at) {
        const std::string& word = words[at];
        if (word == "server") {
            addServer(ToWide(operand(words, at + 1, "server name")), ToWide(operand(words, at + 2, "server type")));
            return at + 3;
        }
        if (word == "volume") {
            auto volume = std::make_shared<CCfgVolume>();
            volume->m_name = ToWide(operand(words, at + 1, "volume name"));
            volume->m_rootPath = ToWide(operand(words, at + 2, "volume root"));
            volume->m_volumeId = m_store.GetNewVolumeID();
            current("volume").m_volumes.push_back(std::move(volume));
            return at + 3;
        }
        if (word == "engine") {
            if (!m_engines) m_engines.emplace();
            CCfgEngine engine;
            engine.m_host = ToWide(operand(words, at + 1, "engine host"));
            engine.m_transferGroup =
                static_cast<std::int32_t>(numberOf("engine group", operand(words, at + 2, "engine group")));
            m_engines->push_back(engine);
            return at + 3;
        }
        if (word == "sync") {
            if (!m_syncServers) m_syncServers.emplace();
            m_syncServers->push_back(ToWide(operand(words, at + 1, "sync host")));
            return at + 2;
        }
        const auto equals = word.find('=');
        if (equals == std::string::npos) throw WordError("unknown word '" + word + "'");
        set(word.substr(0, equals), word.substr(equals + 1));
        return at + 1;
    }

    void addServer(const std::wstring& name, const std::wstring& type) {
        const std::wstring upper = tnUtils::Strings::ToUpper(type);
        for (const CCfgServerType& known : m_store.GetServerTypeList()) {
            if (tnUtils::Strings::ToUpper(known.m_name) != upper) continue;
            auto server = std::make_unique<CCfgServer>();
            server->m_displayName = name;
            server->m_serverTypeId = known.m_typeId;
            server->m_typeName = known.m_name;
            m_planned.push_back({std::move(server), {}, {}});
            return;
        }
        throw WordError("no server type " + ToNarrow(type) + " (a tnp<type>.so beside the program that loads)",
                        kUnknownName);
    }

    CCfgServer& current(const std::string& word) {
        if (m_planned.empty()) throw WordError(word + " before any server");
        return *m_planned.back().server;
    }

    void set(const std::string& key, const std::string& value) {
        CCfgServer& server = current(key);
        using Number = std::int32_t CCfgServer::*;
        const std::map<std::string, Number> numbers = {
            {"wrapper", &CCfgServer::m_videoWrapper},     {"autotransfer", &CCfgServer::m_autoTransfer},
            {"group", &CCfgServer::m_transferGroup},      {"maxsrc", &CCfgServer::m_maxSrcTransfers},
            {"maxdest", &CCfgServer::m_maxDestTransfers},
        };
        const std::map<std::string, bool CCfgServer::*> flags = {
            {"visible", &CCfgServer::m_visible},
            {"browsable", &CCfgServer::m_browsable},
        };
        if (const auto number = numbers.find(key); number != numbers.end()) {
            server.*(number->second) = static_cast<std::int32_t>(numberOf(key, value));
        } else if (const auto flag = flags.find(key); flag != flags.end()) {
            server.*(flag->second) = flagOf(key, value);
        } else if (key == "typemask") {
            server.m_typeMask = static_cast<std::uint64_t>(numberOf(key, value));
        } else if (key == "host") {
            server.m_hostName = ToWide(value);
        } else if (key == "attributes") {
            server.m_serverAttributes = ToWide(value);
        } else if (key == "codec" || key == "default-codec") {
            const auto* entry = m_codecs.findByConfigName(ToWide(value));
            if (!entry) throw WordError("no codec configuration is named " + value, kUnknownName);
            tnVS codec(entry->sampling);
            codec.set(tnAttributeKeys::kConfigDefault, key == "default-codec" ? 1 : 0);
            server.m_videoSamplings.add(codec);
        } else if (key == "destination") {
            m_planned.back().destination = ToWide(value);
        } else if (key == "essence") {
            m_planned.back().essence = ToWide(value);
        } else {
            throw WordError("unknown setting " + key);
        }
    }

    const CCfgVolume& volumeNamed(const std::wstring& name) const {
        for (const Planned& planned : m_planned) {
            for (const auto& volume : planned.server->m_volumes) {
                if (volume->m_name == name) return *volume;
            }
        }
        throw WordError("no volume is named " + ToNarrow(name), kUnknownName);
    }

    void resolveDestinations() {
        for (Planned& planned : m_planned) {
            if (!planned.destination.empty()) {
                planned.server->m_defaultDestinationVolumeId = volumeNamed(planned.destination).m_volumeId;
                planned.server->m_defaultDestinationActive = true;
            }
            if (!planned.essence.empty())
                planned.server->m_edlEssenceVolumeId = volumeNamed(planned.essence).m_volumeId;
        }
    }

    ServerStore& m_store;
    const tnMasterCodecList& m_codecs;
    std::vector<Planned> m_planned;
    std::optional<std::vector<CCfgEngine>> m_engines;
    std::optional<std::vector<std::wstring>> m_syncServers;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << kUsage;
        return 2;
    }
    // Its warnings and errors on the console, nothing to the log service.
    TL_SetLogToConsole(true);
    TL_ConfigChanged(4);
    std::error_code error;
    const std::filesystem::path file = std::filesystem::absolute(argv[1], error);
    FileStore store(ToWide(file.string()));
    try {
        store.Load();
        const tnMasterCodecList codecs;
        Words(store, codecs).apply(std::vector<std::string>(argv + 2, argv + argc));
        store.Save();
    } catch (const WordError& e) {
        std::cerr << "halvex-catalogue: " << e.text() << "\n";
        if (e.exitCode() == 2) std::cerr << kUsage;
        return e.exitCode();
    } catch (const ConfigurationWizard::tnDatabaseInvalidException& e) {
        std::cerr << "halvex-catalogue: " << ToNarrow(e.database().str()) << " is no catalogue this program takes\n";
        return 1;
    } catch (const tnException& e) {
        std::cerr << "halvex-catalogue: " << ToNarrow(e.message()) << " (0x" << std::hex
                  << static_cast<std::uint32_t>(e.code()) << ")\n";
        return 1;
    }
    return 0;
}
