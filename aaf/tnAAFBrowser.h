#pragma once

#include "tnAAFReader.h"

// The reader the drains use, one per drop.
class tnAAFBrowser : public tnAAFReader {
public:
    ~tnAAFBrowser() override = default;
};
