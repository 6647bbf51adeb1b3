// A typed key-value set driven by a script of operations: a read of a missing
// key or under another type throws the set's own exceptions, a copy stays
// independent, and every value reads back as it was set.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "FuzzSupport.h"
#include "tnKeyValues.h"

namespace kv = tnUtils::KeyValue;

namespace {

using Model = std::map<std::wstring, std::variant<std::wstring, std::uint32_t, bool>>;

// Compares one key of the set with the model. Each getter can end in three ways, and each way pins
// down the model: a returned value needs an entry of that type and equal content, the not-present
// exception needs no entry, and the wrong-type exception needs an entry of another type. A bool
// entry must therefore make both getters throw the wrong-type exception. An exception of another
// type is not caught here and ends the run.
void checkAgainst(const kv::tnKeyValues& set, const Model& model, const std::wstring& key) {
    const auto it = model.find(key);
    FUZZ_CHECK(set.Contains(key) == (it != model.end()));
    try {
        const std::wstring text = set.GetStringValue(key);
        FUZZ_CHECK(it != model.end() && std::holds_alternative<std::wstring>(it->second) &&
                   std::get<std::wstring>(it->second) == text);
    } catch (const kv::KeyValueNotPresentException&) {
        FUZZ_CHECK(it == model.end());
    } catch (const kv::KeyValueWrongTypeException&) {
        FUZZ_CHECK(it != model.end() && !std::holds_alternative<std::wstring>(it->second));
    }
    try {
        const std::uint32_t number = set.GetUint32Value(key);
        FUZZ_CHECK(it != model.end() && std::holds_alternative<std::uint32_t>(it->second) &&
                   std::get<std::uint32_t>(it->second) == number);
    } catch (const kv::KeyValueNotPresentException&) {
        FUZZ_CHECK(it == model.end());
    } catch (const kv::KeyValueWrongTypeException&) {
        FUZZ_CHECK(it != model.end() && !std::holds_alternative<std::uint32_t>(it->second));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kv::tnKeyValues set;
    Model model;
    kv::tnKeyValues copy;
    // Taken in the same step as the copy, so that the two stay a matching pair. Before the first
    // copy step both are empty, which is a valid pair as well.
    Model copyModel;
    // Each step: an operation byte, a key byte, a value byte.
    for (std::size_t at = 0; at + 3 <= size; at += 3) {
        // Only twelve keys can come out, so steps often meet a key that is already set. A key byte
        // of 5 gives length 1 + 5 % 4 = 2 and letter 'a' + 5 % 3 = 'c', so "cc".
        const std::wstring key(1 + data[at + 1] % 4, static_cast<wchar_t>(L'a' + data[at + 1] % 3));
        const std::uint8_t value = data[at + 2];
        switch (data[at] % 6) {
            case 0:
                set.Set(key, std::wstring(value % 5, L'x'));
                model[key] = std::wstring(value % 5, L'x');
                break;
            case 1:
                // The largest product, 255 * 16777619 = 4278292845, still fits in 32 bits, so
                // different value bytes give different numbers.
                set.Set(key, std::uint32_t{value} * 16777619u);
                model[key] = std::uint32_t{value} * 16777619u;
                break;
            case 2:
                set.Set(key, value % 2 == 0);
                model[key] = value % 2 == 0;
                break;
            case 3:
                // The key may never have been set; removing it must then pass quietly, as erase
                // does on the map.
                set.Remove(key);
                model.erase(key);
                break;
            case 4:
                copy = set;
                copyModel = model;
                break;
            default:
                checkAgainst(set, model, key);
                // Later steps change only the set, so a copy that shared its data would now differ
                // from copyModel.
                checkAgainst(copy, copyModel, key);
                break;
        }
    }
    return 0;
}
