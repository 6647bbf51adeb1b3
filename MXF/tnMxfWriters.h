#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tnMxf.h"

class MXFindexTableSegment;

// The OP1a and OP-Atom writers share this base: frame-wrapping choices, the
// ancillary-data processors the creating plug-in adds, and the parser that
// models the file being written.
class tnMxfOp1aSpineFile : public tnMxf {
public:
    tnMxfOp1aSpineFile(std::shared_ptr<tnEssence> essence, bool xdcamStyle);
    ~tnMxfOp1aSpineFile() override;

    // A fresh parser for this writer, told the pattern (1 OP-Atom, 2 OP1a,
    // 3 OP1b, 10 OP3c), the KAG size, the label table and the multi-track flag.
    tnResult startParser(std::int32_t pattern);
    // (index partition before the footer, header metadata in the footer).
    virtual std::pair<bool, bool> footerLayout() const { return {false, false}; }
    void addAncProcessor(std::shared_ptr<void> processor) { m_ancProcessors.push_back(std::move(processor)); }
    std::size_t ancProcessorCount() const { return m_ancProcessors.size(); }

    std::uint32_t kagSize() const { return m_kagSize; }
    void setKagSize(std::uint32_t kag) { m_kagSize = kag; }
    bool xdcamStyle() const { return m_xdcamStyle; }

    bool videoFrameWrapping = true;
    bool audioFrameWrapping = true;
    bool multiTrack = false;
    bool closedHeader = false;
    bool constantSizeIndex = true;

protected:
    std::uint32_t m_kagSize = 0;

private:
    bool m_xdcamStyle;
    std::vector<std::shared_ptr<void>> m_ancProcessors;
};

class tnMxfOp1aFileEx : public tnMxfOp1aSpineFile {
public:
    using tnMxfOp1aSpineFile::tnMxfOp1aSpineFile;
    // KAG k (512 for -1), then the parser for OP1a with the multi-track qualifier.
    tnResult setKag(std::int64_t kag);
};

class tnMxfOp1aFileExLegacy : public tnMxfOp1aFileEx {
public:
    explicit tnMxfOp1aFileExLegacy(std::shared_ptr<tnEssence> essence);
    static std::shared_ptr<tnMxfOp1aFileExLegacy> create(std::shared_ptr<tnEssence> essence);
    std::pair<bool, bool> footerLayout() const override { return {true, false}; }
    // "Audio " and the channels the sound track carries: "Audio 3" for the
    // third of mono tracks, "Audio 3-4" for the second of pairs.
    std::wstring soundTrackName(std::uint32_t index) const;
};

class tnMxfOp1aFileExXDCamStyle : public tnMxfOp1aFileEx {
public:
    explicit tnMxfOp1aFileExXDCamStyle(std::shared_ptr<tnEssence> essence);
    static std::shared_ptr<tnMxfOp1aFileExXDCamStyle> create(std::shared_ptr<tnEssence> essence);
    std::pair<bool, bool> footerLayout() const override { return {false, !closedHeader}; }
    // 0 after construction; the creating plug-in sets 1 or 2.
    std::int32_t dppMode = 0;
};
