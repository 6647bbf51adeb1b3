#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "KLVset.h"
#include "tnFrameRateHelper.h"
#include "tnUL.h"

class tnMxf;

// The AS-11 descriptive metadata of UK DPP deliveries: the core set, the UK
// DPP set and the segment set of the programme parts. The writer fills the
// first two from a composition's metadata attributes (name and value texts);
// the reader reads all three back with the same classes. Their items carry
// no static local tags: each takes a dynamic one from the wrapper.

// One item of an AS-11 set: the last variable byte of its label, its name
// (also the attribute it is filled from) and how its value is held.
struct dmsAS11Item {
    enum Kind : std::uint8_t { Text, Byte, Flag, Word, Frames, Ratio, Date };
    std::uint8_t id;
    const wchar_t* name;
    Kind kind;
    bool optional;
};

class dmsAS_11_base : public KLVset {
public:
    using AttributeList = std::list<std::pair<std::wstring, std::wstring>>;

    // The value of each item, by its name; numbers in `number`, texts in
    // `text`, a rational with its numerator in the high half.
    struct Value {
        std::wstring text;
        std::uint8_t byte = 0;
        std::uint16_t word = 0;
        std::uint64_t wide = 0;
    };

    // Fills the set from the attributes; true when any attribute of the set
    // was found. The timecode rate reads the timing texts.
    virtual bool populate(const AttributeList& attributes, EFrameRate timecodeRate) = 0;

    // The item's value as a number (0 for a text or an unknown name).
    std::int64_t number(const std::wstring& name) const;
    std::wstring text(const std::wstring& name) const;
    // Whether the item is written: a required one always, an optional one
    // once it holds a value.
    bool isPresent(const std::wstring& name) const;
    void setText(const std::wstring& name, const std::wstring& value);
    void setNumber(const std::wstring& name, std::uint64_t value);
    // Leaves an optional item out again.
    void clearItem(const std::wstring& name);

protected:
    // The items' labels are the prefix (bytes 4 to 15, with the item's id at
    // idAt) under the wrapper's dynamic tags.
    dmsAS_11_base(tnMxf& wrapper, const tnUL& key, std::span<const dmsAS11Item> items,
                  const std::array<std::uint8_t, 12>& prefix, std::size_t idAt);

    // Lookups of one populate pass; each found attribute marks the pass.
    const std::wstring* attribute(const std::wstring& name);
    // A text item: present when the value is not empty.
    void readText(const std::wstring& name);
    // A number item: the value as a decimal integer, 0 when it is none.
    void readNumber(const std::wstring& name);
    // A flag item: "True" 1, "False" 0, otherwise the integer (non-zero is
    // 1); an empty value leaves the item as it was.
    void readFlag(const std::wstring& name);
    // A type item with its flag: a value other than -1 sets both; -1 sets the
    // type 0 and the flag 0. True when the flag was set.
    bool readTypeAndFlag(const std::wstring& type, const std::wstring& flag);
    void beginPopulate(const AttributeList& attributes);
    bool anyFound() const { return m_found; }

private:
    struct Slot {
        dmsAS11Item item;
        std::uint16_t tag;
        Value value;
    };
    Slot* slot(const std::wstring& name);
    const Slot* slot(const std::wstring& name) const;

    std::map<std::wstring, Slot> m_slots;
    const AttributeList* m_attributes = nullptr;
    bool m_found = false;
};

// "AS_11_Core": titles, shim, audio layout and closed captions.
class dmsAS_11_Core : public dmsAS_11_base {
public:
    explicit dmsAS_11_Core(tnMxf& wrapper);
    dmsAS_11_Core(tnMxf& wrapper, const tnUL& key);
    bool populate(const AttributeList& attributes, EFrameRate timecodeRate) override;
};

// "AS_11_UKDPP": production, picture, audio, access services, timing and
// contacts of a UK DPP delivery.
class dmsAS_11_UKDPP : public dmsAS_11_base {
public:
    explicit dmsAS_11_UKDPP(tnMxf& wrapper);
    dmsAS_11_UKDPP(tnMxf& wrapper, const tnUL& key);
    bool populate(const AttributeList& attributes, EFrameRate timecodeRate) override;

private:
    void readTiming(EFrameRate timecodeRate);
    void readCompletionDate();
};

// "AS_11_Segment": the number of one programme part and the number of parts.
class dmsAS_11_Segment : public KLVset {
public:
    explicit dmsAS_11_Segment(tnMxf& wrapper);
    dmsAS_11_Segment(tnMxf& wrapper, const tnUL& key);

    std::uint16_t partNumber = 0;
    std::uint16_t partTotal = 0;

private:
    void declare(tnMxf& wrapper);
};

// The programme parts that the "BOP<n>" and "EOP<n>" markers of locator items
// (XML under "TVELocatorItems") mark: part number to first and last frame,
// counted from the start timecode. A part lacking either marker, or ending
// before it starts, is left out; a locator item that is not well-formed XML
// is skipped.
struct dmsAS11Part {
    std::int64_t start = -1;
    std::int64_t end = -1;
};
std::map<std::uint32_t, dmsAS11Part> as11PartsOf(const std::list<std::pair<std::wstring, std::wstring>>& locatorItems,
                                                 EFrameRate timecodeRate, std::uint32_t startFrames);
