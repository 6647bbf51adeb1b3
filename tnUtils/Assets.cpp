#include "Assets.h"

#include <filesystem>
#include <map>
#include <mutex>

#include "NativePath.h"
#include "tnPath.h"

namespace {

// Where each prefix stopped last; one per process (this library's).
struct FolderNumbers {
    std::mutex lock;
    std::map<std::wstring, std::int32_t> last;
};

FolderNumbers& folderNumbers() {
    static FolderNumbers numbers;
    return numbers;
}

std::filesystem::path nativeFolder(const std::wstring& folder) {
    std::error_code error;
    auto native = halvex::platform::nativePath(tn::Path::folder(folder), error);
    return error ? std::filesystem::path() : native;
}

// Whether the folder holds more than maximum entries, "." and ".." counted; a
// folder that cannot be listed holds none.
bool isFull(const std::filesystem::path& folder, std::int32_t maximum) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) return false;
    std::int64_t count = 2;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) break;
        if (++count > maximum) return true;
    }
    return count > maximum;
}

}  // namespace

std::wstring get_avid_path_number(std::wstring prefix, std::int32_t maximum) {
    auto& numbers = folderNumbers();
    // The whole choice under the lock: two threads never scan the same
    // folders at once and the remembered number never goes back.
    const std::lock_guard<std::mutex> guard(numbers.lock);
    const auto known = numbers.last.find(prefix);
    std::int32_t number = known == numbers.last.end() ? 1 : known->second;
    std::filesystem::path folder = nativeFolder(prefix + std::to_wstring(number));
    while (!folder.empty() && isFull(folder, maximum) && number < INT32_MAX) {
        ++number;
        folder = nativeFolder(prefix + std::to_wstring(number));
    }
    if (!folder.empty()) {
        std::error_code ignored;
        std::filesystem::create_directory(folder, ignored);
    }
    numbers.last[prefix] = number;
    return std::to_wstring(number);
}

namespace tnUtils::Assets {

MyMobID* getFirstMobID(const std::shared_ptr<MobList>& mobs) { return mobs ? mobs->first() : nullptr; }

MyMobID* getNextMobID(const std::shared_ptr<MobList>& mobs) { return mobs ? mobs->next() : nullptr; }

std::uint32_t getBaseTC(const std::shared_ptr<MobList>& mobs) {
    const MyMobID* first = getFirstMobID(mobs);
    return first ? static_cast<std::uint32_t>(first->baseTimecode) : 0;
}

std::uint32_t getDuration(const std::shared_ptr<MobList>& mobs) {
    const MyMobID* first = getFirstMobID(mobs);
    return first ? static_cast<std::uint32_t>(first->duration) : 0;
}

}  // namespace tnUtils::Assets
