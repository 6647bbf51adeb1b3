#pragma once

// The base of the descriptions that travel with a mob list.
class IMobListPrivateInfo {
public:
    virtual ~IMobListPrivateInfo() = default;
};
