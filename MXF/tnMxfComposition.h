#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "IReaderClip.h"
#include "TransferBuffer.h"
#include "dmsAttributeMap.h"
#include "tnUMID.h"
#include "tnUmidLinkedComposition.h"

class MobList;

// The write composition every MXF writer reads from: the source's
// description, the identifiers of the file's packages, and the frames pulled
// through to the transfer's frame source (not owned). The descriptive-metadata
// attributes of the description are sorted by the track they name.
class tnMxfComposition : public tnUmidLinkedComposition {
public:
    // A frame the source did not deliver.
    static constexpr tnResult kNoFrame = TN_E_READ;

    // Which track an attribute belongs to: kind 0 none, 1 picture, 2 sound;
    // and the track's number.
    struct TrackSelection {
        std::int32_t kind = 0;
        std::int32_t number = 0;
        bool operator==(const TrackSelection&) const = default;
    };

    tnMxfComposition(const compositionInfo& info, IReaderClip* source);
    ~tnMxfComposition() override;

    // "Track=" followed by one character and a decimal number: V or v the
    // picture track, A or a the sound track of that number, any other
    // character kind 0 with the number. Anything else is kind 0, number 0.
    static TrackSelection trackOf(const std::wstring& name);
    // Files one attribute under the track its name selects, routed by its
    // framework.
    void routeAttribute(const std::wstring& name, const std::wstring& value);

    // The base's identifiers, then a fresh file package UMID (material type
    // 13, a mixed group of components).
    virtual tnResult makePackageIds(std::shared_ptr<MobList>* mobs);
    // The source's output set-up: the audio bytes of one read, the frames per
    // read, the largest data frame (0 without data tracks), the audio byte
    // order and layout; the frame cache depth is the engine's.
    virtual void startReading(std::uint32_t audioBytes, std::uint32_t framesPerRead, std::uint32_t dataFrameBytes,
                              std::int32_t byteOrder, std::int32_t layout);
    // Said before startReading by a writer that lays every video frame into a
    // local file unchanged but for its first headBytes, through
    // tnEssence::writeFrameBytes (IReaderClip::acceptFrameRanges).
    void acceptFrameRanges(std::uint32_t headBytes) { m_source->acceptFrameRanges(headBytes); }
    virtual tnResult readVideoFrame(std::uint32_t frame, std::shared_ptr<TransferBuffer>& buffer,
                                    std::uint32_t& frameCount);
    // The audio of the read that starts at the frame; length in: the room,
    // out: the bytes read.
    virtual tnResult readAudio(std::uint32_t frame, std::uint8_t* buffer, std::uint32_t& length);
    // 0 with the frame's data, kNoFrame when the source has none.
    virtual tnResult readDataFrame(std::uint32_t frame, std::shared_ptr<TransferBuffer>& buffer);

    // The metadata attributes (name, value) of the description.
    const LinkedSources& metadataAttributes() { return firstLinkedSources(); }
    // The locator items (name, XML text) of the description.
    const LinkedSources& locatorItems() { return secondLinkedSources(); }
    const tnUMID& filePackageUmid() const { return m_filePackage; }
    // All zero: the reference to no further source.
    const tnUMID& noSourceUmid() const { return m_noSource; }
    IReaderClip* frameSource() const { return m_source; }
    const dmsAttributeMap& dmsAttributes() const { return m_dmsAttributes; }

private:
    IReaderClip* m_source;
    dmsAttributeMap m_dmsAttributes;
    tnUMID m_filePackage;
    tnUMID m_noSource;
};
