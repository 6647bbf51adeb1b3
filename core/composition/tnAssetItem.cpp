#include "tnAssetItem.h"

void tnAssetItem::addMediaFile(const tn::Path& path, std::int32_t frameOffset, std::uint8_t channelCount) {
    const std::wstring key = path.str();
    if (m_fileIndex.emplace(key, m_files.size()).second) {
        m_files.push_back({path, frameOffset, channelTotal, channelCount});
    }
    channelTotal = static_cast<std::uint8_t>(channelTotal + channelCount);
}

std::shared_ptr<tnAssetItem> tnCompositionData::findAsset(std::uint32_t index) const {
    if (index >= items.size()) return {};
    for (const auto& item : items) {
        if (item->listIndex == static_cast<std::int32_t>(index)) return item;
    }
    return {};
}
