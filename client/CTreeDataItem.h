#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CHalvexEntity.h"

// The data a drag from the client's lists carries: a copy of each dragged
// movie or clip (whole, or a part of it) and the server-type names of their
// servers, and the files offered to other programs (only a drag out of the
// destination list has them). Shared by the drag's holders.
class CTreeDataItem {
public:
    std::vector<std::wstring> m_serverTypeNames;
    std::vector<std::unique_ptr<CTNEntityContainer>> m_entities;
    std::vector<std::wstring> m_files;
};
