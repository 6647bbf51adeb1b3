#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "MemoryEssence.h"
#include "tnComposition.h"
#include "tnMXFdescriptors.h"
#include "tnMXFsets.h"
#include "tnMxf.h"
#include "tnMxfParser.h"
#include "tnUL.h"

// Small MXF files made byte for byte with the system's own set classes, for
// the faults that ffmpeg's files do not show.
namespace mxf_test {

inline std::vector<std::uint8_t> encoded(KLVset& set) {
    std::vector<std::uint8_t> bytes;
    if (set.encode(bytes) != TN_S_OK) throw std::runtime_error("set does not encode");
    return bytes;
}

inline void append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// A KLV of any key with a value of zero bytes (4-byte BER length).
inline std::vector<std::uint8_t> klv(const tnUL::Bytes& key, std::size_t valueLength, std::uint8_t fill = 0) {
    std::vector<std::uint8_t> bytes(key.begin(), key.end());
    bytes.push_back(0x83);
    bytes.push_back(static_cast<std::uint8_t>(valueLength >> 16));
    bytes.push_back(static_cast<std::uint8_t>(valueLength >> 8));
    bytes.push_back(static_cast<std::uint8_t>(valueLength));
    bytes.resize(bytes.size() + valueLength, fill);
    return bytes;
}

// The header metadata of a one-track file: preface, identification, content
// storage, a material package whose track's source clip refers to a source
// package, and that package's CDCI descriptor. Sets are built once, so that
// a header and a footer written from them share their InstanceUIDs.
struct Model {
    std::shared_ptr<MemoryEssence> scratch = std::make_shared<MemoryEssence>();
    std::shared_ptr<tnMxf> wrapper = tnMxf::create(scratch);
    MXFpreface preface{*wrapper};
    MXFidentification identification;
    MXFcontentStorage storage;
    MXFessenceContainerData containerData;
    MXFmaterialPackage material;
    MXFtrack materialTrack;
    MXFsequence materialSequence;
    MXFsourceClip materialClip;
    MXFsourcePackage source;
    MXFcdciEssenceDescriptor descriptor{*wrapper};
    tnUMID materialUmid;
    tnUMID sourceUmid;

    Model() {
        for (KLVset* set : sets()) set->newInstanceUid();
        materialUmid.generate(0x0D);
        sourceUmid.generate(0x0F);
        preface.contentStorage = storage.instanceUid();
        preface.identifications.push_back(identification.instanceUid());
        preface.operationalPattern = std::make_unique<tnULRef>(tnULDictionary::entry(ul::Op1a));
        preface.essenceContainers.push_back(std::make_unique<tnULRef>(tnULDictionary::entry(ul::DV)));
        identification.companyName = L"Halvex";
        identification.productName = L"fixture";
        identification.versionString = L"1";
        identification.productUid = identification.instanceUid();
        insertUid(storage.packages, material.instanceUid());
        insertUid(storage.packages, source.instanceUid());
        storage.essenceContainerData.push_back(containerData.instanceUid());
        containerData.linkedPackageUid = &sourceUmid;
        containerData.bodySID = 1;
        material.packageUid = &materialUmid;
        material.packageName = L"header";
        material.tracks.push_back(materialTrack.instanceUid());
        materialTrack.trackId = 1;
        materialTrack.editRate = mxfRational(25, 1);
        materialTrack.sequence = materialSequence.instanceUid();
        materialSequence.dataDefinition = std::make_unique<tnULRef>(tnULDictionary::entry(ul::Picture));
        materialSequence.structuralComponents.push_back(materialClip.instanceUid());
        materialClip.dataDefinition = &tnULDictionary::entry(ul::Picture);
        materialClip.duration = 25;
        materialClip.sourcePackageId = &sourceUmid;
        materialClip.sourceTrackId = 1;
        source.packageUid = &sourceUmid;
        source.descriptor = descriptor.instanceUid();
        descriptor.sampleRate = mxfRational(25, 1);
        descriptor.essenceContainer = std::make_unique<tnULRef>(tnULDictionary::entry(ul::DV));
        descriptor.pictureEssenceCoding = std::make_unique<tnULRef>(tnULDictionary::entry(ul::DVIEC61834));
        descriptor.storedWidth = 720;
        descriptor.storedHeight = 288;
    }

    std::vector<KLVset*> sets() {
        return {&preface,       &identification,   &storage,      &containerData, &material,
                &materialTrack, &materialSequence, &materialClip, &source,        &descriptor};
    }

    std::vector<std::uint8_t> metadata() {
        std::vector<std::uint8_t> bytes;
        for (KLVset* set : sets()) append(bytes, encoded(*set));
        return bytes;
    }
};

// A file put together partition by partition.
struct File {
    std::vector<std::uint8_t> bytes;
    // Bytes before the header partition, not counted in partition offsets.
    std::uint64_t runIn = 0;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> ripEntries;

    // A partition pack and the bytes after it (counted as header metadata
    // when metadata is set); returns the pack's offset (run-in not counted).
    std::uint64_t partition(ul::Id key, bool closed, bool complete, const std::vector<std::uint8_t>& after,
                            bool metadata = true, std::uint64_t footer = 0, std::uint32_t bodySID = 0,
                            ul::Id pattern = ul::Op1a) {
        MXFpackHeader pack;
        const std::uint64_t offset = bytes.size() - runIn;
        pack.thisPartition = offset;
        pack.footerPartition = footer;
        pack.headerByteCount = metadata ? after.size() : 0;
        pack.bodySID = bodySID;
        pack.operationalPattern = std::make_unique<tnULRef>(tnULDictionary::entry(pattern));
        pack.essenceContainers.push_back(std::make_unique<tnULRef>(tnULDictionary::entry(ul::DV)));
        MemoryEssence out;
        pack.write(out, tnULDictionary::entry(key), closed, complete);
        append(bytes, out.bytes);
        append(bytes, after);
        ripEntries.emplace_back(bodySID, offset);
        return offset;
    }

    void rip() {
        std::vector<std::uint8_t> value;
        for (const auto& [sid, offset] : ripEntries) {
            for (int i = 3; i >= 0; --i) value.push_back(static_cast<std::uint8_t>(sid >> 8 * i));
            for (int i = 7; i >= 0; --i) value.push_back(static_cast<std::uint8_t>(offset >> 8 * i));
        }
        const std::uint32_t total = static_cast<std::uint32_t>(16 + 4 + value.size() + 4);
        for (int i = 3; i >= 0; --i) value.push_back(static_cast<std::uint8_t>(total >> 8 * i));
        std::vector<std::uint8_t> pack = klv(tnULDictionary::entry(ul::RandomIndexPack).bytes(), 0);
        pack.resize(16);
        pack.push_back(0x83);
        pack.push_back(0);
        pack.push_back(static_cast<std::uint8_t>(value.size() >> 8));
        pack.push_back(static_cast<std::uint8_t>(value.size()));
        append(pack, value);
        append(bytes, pack);
    }
};

// A file in memory and the parser over it; parse reads the model alone.
struct Parsed {
    explicit Parsed(std::vector<std::uint8_t> bytes)
        : essence(std::make_shared<MemoryEssence>(std::move(bytes))),
          wrapper(tnMxf::create(essence)),
          parser(wrapper->parser()) {}
    tnResult parse() {
        tnComposition composition(false);
        return parser->parseModel(composition);
    }
    std::shared_ptr<MemoryEssence> essence;
    std::shared_ptr<tnMxf> wrapper;
    std::shared_ptr<tnMxfParser> parser;
};

}  // namespace mxf_test
