// The settings store from a shell, for set-up scripts as an administrator
// would use the platform's own registry editor:
//   halvex-registry set machine|user KEY NAME string|dword VALUE
//   halvex-registry get machine|user KEY NAME
// The hive is the one the programs read ($HALVEX_REGISTRY_DIR when set). get
// prints the value (a text as UTF-8, a number in decimal). Exit 0; 1 when the
// store refuses or the value is missing or of another type; 2 for a usage
// error.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "RegistryStore.h"
#include "StringUtilities.h"

using halvex::platform::RegKey;
using halvex::platform::RegRoot;
using halvex::platform::RegValue;

namespace {

constexpr const char* kUsage =
    "usage: halvex-registry set machine|user KEY NAME string|dword VALUE\n"
    "       halvex-registry get machine|user KEY NAME\n";

int usage() {
    std::cerr << kUsage;
    return 2;
}

std::optional<RegRoot> rootOf(std::string_view word) {
    if (word == "machine") return RegRoot::LocalMachine;
    if (word == "user") return RegRoot::CurrentUser;
    return std::nullopt;
}

std::optional<std::uint32_t> numberOf(const char* text) {
    if (*text == '\0' || *text == '-') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::optional<RegValue> valueOf(std::string_view type, const char* text) {
    if (type == "string") return RegValue::fromString(tnUtils::Strings::ToWide(text));
    if (type != "dword") return std::nullopt;
    const auto number = numberOf(text);
    if (!number) return std::nullopt;
    return RegValue::fromDword(*number);
}

int set(RegRoot root, const char* key, const char* name, const RegValue& value) {
    auto opened = RegKey::create(root, tnUtils::Strings::ToWide(key));
    if (!opened || !opened->setValue(tnUtils::Strings::ToWide(name), value)) {
        std::cerr << "halvex-registry: cannot write " << key << "\\" << name << "\n";
        return 1;
    }
    return 0;
}

int get(RegRoot root, const char* key, const char* name) {
    const auto opened = RegKey::open(root, tnUtils::Strings::ToWide(key));
    const auto value = opened ? opened->value(tnUtils::Strings::ToWide(name)) : std::nullopt;
    if (value) {
        if (const auto text = value->asString()) {
            std::cout << tnUtils::Strings::ToNarrow(*text) << "\n";
            return 0;
        }
        if (const auto number = value->asDword()) {
            std::cout << *number << "\n";
            return 0;
        }
    }
    std::cerr << "halvex-registry: no text or number at " << key << "\\" << name << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return usage();
    const std::string_view verb = argv[1];
    const auto root = rootOf(argv[2]);
    if (!root) return usage();
    if (verb == "get" && argc == 5) return get(*root, argv[3], argv[4]);
    if (verb != "set" || argc != 7) return usage();
    const auto value = valueOf(argv[5], argv[6]);
    if (!value) return usage();
    return set(*root, argv[3], argv[4], *value);
}
