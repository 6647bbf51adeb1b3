#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tnAAFHandles.h"

// An AAF file opened read-only: its header, and through it the content
// storage's mobs, their slots and segments, descriptors and locators, the
// dictionary's data definitions and private properties by AUID through the
// meta-dictionary. Objects stay usable while any handle of the file is held.
class tnAAFFile {
public:
    // Raises AxExHResult: TN_E_AAF_FILE_OPEN, TN_E_AAF_NOT_COMPOUND_FILE,
    // TN_E_AAF_DAMAGED_CONTAINER, TN_E_AAF_NOT_AAF, TN_E_AAF_DAMAGED_OBJECT.
    static std::unique_ptr<tnAAFFile> openExistingRead(const std::string& nativePath);
    static std::unique_ptr<tnAAFFile> openBuffer(std::vector<std::uint8_t> bytes);
    ~tnAAFFile();

    tnAAFHeaderHandle getHeader() const;
    // Lets go of the file; handles still held keep it open until they go.
    void close();
    unsigned sectorSize() const;

    struct Context;

private:
    explicit tnAAFFile(std::shared_ptr<Context> context);
    std::shared_ptr<Context> m_context;
    tnAAFHeaderHandle m_header;
};
