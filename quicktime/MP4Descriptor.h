#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tnByteCursor.h"
#include "tnResult.h"

// The MPEG-4 Systems descriptors of an 'esds' atom (the ES_Descriptor of
// MPEG-4 video and AAC sample descriptions and its sub-descriptors): what the
// parser reads to learn the object type and the decoder configuration, and
// what the movie writer writes for AAC audio.
//
// Where this departs from the standard, on purpose and kept so that files
// stay as they always were: the profile-level indication index descriptor
// goes under tag 19 (not 20); a URL length may run over several bytes of 255;
// sizes are written in four bytes; an ES_Descriptor is written without its
// flags' optional fields; raw-bytes descriptors are written without bodies.
//
// Reading goes through a cursor over the atom's bytes: a size larger than what
// is left of its parent fails with TN_E_QT_ATOM_CONTENT.

// The bytes of descriptors being written; the sizes are patched in afterwards.
class MP4DescriptorBuffer {
public:
    void put8(std::uint8_t value) { m_bytes.push_back(value); }
    void put16(std::uint16_t value);
    void put32(std::uint32_t value);
    void putBytes(const std::vector<std::uint8_t>& bytes);
    std::size_t position() const { return m_bytes.size(); }
    std::uint8_t& at(std::size_t index) { return m_bytes.at(index); }
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

class MP4Descriptor {
public:
    static constexpr tnResult kMalformed = TN_E_QT_ATOM_CONTENT;

    explicit MP4Descriptor(std::uint8_t tagValue) : tag(tagValue) {}
    MP4Descriptor(const MP4Descriptor&) = delete;
    MP4Descriptor& operator=(const MP4Descriptor&) = delete;
    virtual ~MP4Descriptor() = default;

    // Appends the tag, the size and the body.
    virtual void write(MP4DescriptorBuffer& buffer) const;
    // Reads the body from a cursor over exactly size bytes; 0 or a failure.
    virtual tnResult readBody(tn::ByteCursor& body) = 0;
    virtual void writeBody(MP4DescriptorBuffer& buffer) const = 0;
    // A size written as this single byte; 0 for the four-byte form.
    virtual std::uint8_t fixedSizeByte() const { return 0; }

    // Reads the size (the tag was read by the caller) and the body of the
    // descriptor; consumed receives the size's bytes plus the size, and the
    // cursor ends just after them whatever the body read.
    static tnResult readDescriptor(MP4Descriptor& descriptor, tn::ByteCursor& in, std::uint32_t& consumed);

    std::uint8_t tag;
    std::uint32_t size = 0;
    // Body bytes the body read left unread.
    std::int32_t remaining = 0;
};

// A descriptor kept as its raw payload; written as its tag and an empty size.
class MP4UndefinedDescriptor : public MP4Descriptor {
public:
    using MP4Descriptor::MP4Descriptor;
    tnResult readBody(tn::ByteCursor& body) override;
    // Nothing: the warning names the tag.
    void writeBody(MP4DescriptorBuffer& buffer) const override;

    std::vector<std::uint8_t> payload;
};

// Raw-bytes kinds by tag.
#define MP4_RAW_DESCRIPTOR(Name, defaultTag)                                                    \
    class Name : public MP4UndefinedDescriptor {                                                \
    public:                                                                                     \
        explicit Name(std::uint8_t tagValue = defaultTag) : MP4UndefinedDescriptor(tagValue) {} \
    }
MP4_RAW_DESCRIPTOR(MP4ipIds, 7);
MP4_RAW_DESCRIPTOR(MP4ipiPtr, 9);
MP4_RAW_DESCRIPTOR(MP4ipmpDescrPtr, 10);
MP4_RAW_DESCRIPTOR(MP4regDescr, 13);
MP4_RAW_DESCRIPTOR(MP4profileLevelIndicationIndexDescr, 19);
MP4_RAW_DESCRIPTOR(MP4langDescr, 67);
MP4_RAW_DESCRIPTOR(MP4extDescr, 128);
#undef MP4_RAW_DESCRIPTOR

// DecoderSpecificInfo (tag 5): the payload, written back as it was.
class MP4decSpecificInfo : public MP4Descriptor {
public:
    MP4decSpecificInfo() : MP4Descriptor(5) {}
    tnResult readBody(tn::ByteCursor& body) override;
    void writeBody(MP4DescriptorBuffer& buffer) const override;

    std::vector<std::uint8_t> payload;
};

// SLConfigDescriptor (tag 6): always written as predefined 2 (06 01 02).
class MP4slConfigDescriptor : public MP4Descriptor {
public:
    MP4slConfigDescriptor() : MP4Descriptor(6) {}
    tnResult readBody(tn::ByteCursor& body) override;
    void writeBody(MP4DescriptorBuffer& buffer) const override;
    std::uint8_t fixedSizeByte() const override { return 1; }

    std::uint8_t predefined = 0;
};

// QoS_Descriptor (tag 12).
class MP4qosDescr : public MP4Descriptor {
public:
    MP4qosDescr() : MP4Descriptor(12) {}
    tnResult readBody(tn::ByteCursor& body) override;
    void writeBody(MP4DescriptorBuffer& buffer) const override;

    std::uint8_t predefined = 0;
    std::deque<std::shared_ptr<MP4UndefinedDescriptor>> qualifiers;
};

// DecoderConfigDescriptor (tag 4).
class MP4decConfigDescr : public MP4Descriptor {
public:
    MP4decConfigDescr() : MP4Descriptor(4) {}
    tnResult readBody(tn::ByteCursor& body) override;
    // upStream is written as 0, the reserved bit as 1.
    void writeBody(MP4DescriptorBuffer& buffer) const override;

    std::uint8_t objectTypeIndication = 0;
    std::uint8_t streamType = 5;
    bool upStream = false;
    std::uint32_t bufferSizeDB = 0;
    std::uint32_t maxBitrate = 0;
    std::uint32_t avgBitrate = 0;
    std::shared_ptr<MP4decSpecificInfo> decSpecificInfo;
    std::deque<std::shared_ptr<MP4profileLevelIndicationIndexDescr>> profileLevelIndications;
};

// ES_Descriptor (tag 3).
class MP4esdsDescriptor : public MP4Descriptor {
public:
    MP4esdsDescriptor() : MP4Descriptor(3) {}
    tnResult readBody(tn::ByteCursor& body) override;
    // The flags are written as 0 and none of their optional fields follows.
    void writeBody(MP4DescriptorBuffer& buffer) const override;

    std::uint16_t ES_ID = 0;
    bool streamDependenceFlag = false;
    bool URL_Flag = false;
    bool OCRstreamFlag = false;
    std::uint8_t streamPriority = 0;
    std::uint16_t dependsOn_ES_ID = 0;
    std::string URL;
    std::uint16_t OCR_ES_Id = 0;
    std::shared_ptr<MP4decConfigDescr> decConfig;
    std::shared_ptr<MP4slConfigDescriptor> slConfig;
    std::shared_ptr<MP4ipiPtr> ipiPtr;
    std::deque<std::shared_ptr<MP4ipIds>> ipIds;
    std::deque<std::shared_ptr<MP4ipmpDescrPtr>> ipmpDescrPtrs;
    std::deque<std::shared_ptr<MP4langDescr>> langDescrs;
    std::shared_ptr<MP4qosDescr> qosDescr;
    std::shared_ptr<MP4regDescr> regDescr;
    std::deque<std::shared_ptr<MP4extDescr>> extDescrs;
};

// The object type's name for log lines; "0x" and the value in lower-case
// hexadecimal for one the table does not list.
std::wstring mp4ObjectTypeName(std::uint8_t objectTypeIndication);
