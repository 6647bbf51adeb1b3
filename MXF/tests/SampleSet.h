/*
 * A ready-made KLV set for tests, tying local tags to plain members of many types. The constructor
 * adds one item after another to the KLVset base, handing over the member that belongs to it, so a
 * test can work with typed fields on one side and the set's items on the other.
 */
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KLVset.h"
#include "tnUL.h"

// A set with an item of every kind, each under a tag of its own.
struct SampleSet : KLVset {
    // The items are added in the body because the base is built before the members; by the time
    // the body runs, the members declared below are initialised. The key defaults to the
    // Identification entry, and a caller can pass another.
    explicit SampleSet(const tnUL& key = tnULDictionary::entry(ul::Identification)) : KLVset(key) {
        // The value kind has to agree with the member's width: 16 bits for a uint16_t, 32 for a
        // uint32_t, and a rational in a single uint64_t.
        addBytesItem(0x3B05, KLVsetItem::k16BitValue, version, false);
        addBytesItem(0x3B07, KLVsetItem::k32BitValue, objectModel, true);
        addBytesItem(0x4B01, KLVsetItem::kRationalValue, editRate, true);
        addBytesItem(0x3D0A, KLVsetItem::k8BitValue, blockAlign, true);
        addTimeItem(0x3C06, modified);
        addUidItem(0x3B03, storage, true);
        addUmidItem(0x1101, source, true);
        // Kinds added through addItem are built here and moved in, so the set takes ownership of
        // the item.
        addItem(std::make_unique<KLVinstanceUmidItem>(0x4401, package));
        addUlItem(0x3B09, pattern, true);
        addBaseUlItem(0x3201, coding, true);
        addUidListItem(0x4403, tracks, true);
        addItem(std::make_unique<KLVuidMapItem>(0x1901, packages, true));
        addStringItem(0x3C01, company, true);
        addItem(std::make_unique<KLVISOstringItem>(0x3C10, iso, true));
        addItem(std::make_unique<KLVintArrayItem>(0x320D, lines, true));
        addItem(std::make_unique<KLVuint8ArrayItem>(0x3401, layout, true));
        addItem(std::make_unique<KLV24ByteArrayItem>(0x3F0B, blocks, true));
        addItem(std::make_unique<KLVbaseCollectionItem>(0x3B0A, containers, true));
        addItem(std::make_unique<KLVversionItem>(0x3C03, product, true));
        addItem(std::make_unique<KLVulBatchItem>(0x3B0B, schemes, true));
        addItem(std::make_unique<KLVdeltaEntry>(0x3F09, deltas, true));
        addItem(std::make_unique<KLVindexEntry>(0x3F0A, entries, true));
        addDarkSetItem(0x7F01, dark);
    }

    std::uint16_t version = 0;
    std::uint32_t objectModel = 0;
    std::uint64_t editRate = 0;
    std::uint8_t blockAlign = 0;
    std::uint64_t modified = 0;
    // These pointers start null and coding starts empty, so check them before following them on a
    // fresh set.
    tnUID* storage = nullptr;
    tnUMID* source = nullptr;
    tnUMID* package = nullptr;
    const tnUL* pattern = nullptr;
    std::unique_ptr<tnULRef> coding;
    std::vector<tnUID*> tracks;
    KLVuidMap packages;
    std::wstring company;
    std::string iso;
    std::vector<std::int32_t> lines;
    std::vector<std::uint8_t> layout;
    std::vector<std::array<std::uint8_t, 24>> blocks;
    std::vector<std::unique_ptr<tnULRef>> containers;
    // The braces matter: without them the five numbers would start with indeterminate values.
    std::array<std::uint16_t, 5> product{};
    std::vector<const tnUL*> schemes;
    std::vector<MXFdeltaEntry> deltas;
    std::vector<MXFindexEntry> entries;
    std::vector<std::uint8_t> dark;
};
