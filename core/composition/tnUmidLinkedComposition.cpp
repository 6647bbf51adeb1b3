/*
 * Gives the packages and tracks of a composition their UMIDs and, when a mob list is passed,
 * matches them with the identities listed there. createMobIDs generates each UMID first; those of
 * the material package and of the tracks then go through recordOrReuse, which records the new
 * value or replaces it by the listed one. The constructor only gathers the linked sources, so the
 * track lists stay empty until createMobIDs has run.
 */
#include "tnUmidLinkedComposition.h"

#include "TolvernLog.h"
#include "tnFixedWrites.h"
#include "tnLogModule.h"

namespace {

constexpr std::uint8_t kPackageType = 0x0D;
constexpr std::uint8_t kExtraType = 0x0E;
constexpr std::uint8_t kVideoType = 0x06;
constexpr std::uint8_t kAudioType = 0x08;
constexpr std::uint8_t kDataType = 0x0E;

}  // namespace

tnUmidLinkedComposition::tnUmidLinkedComposition(const compositionInfo& info) : tnWriteComposition(info) {
    if (!info.sourceEnumerator) return;
    for (int kind = 0; kind < 2; ++kind) {
        LinkedSources& list = kind == 0 ? firstLinkedSources() : secondLinkedSources();
        // One entry serves all calls of a kind, since emplace_back copies both strings; a false
        // return from the enumerator ends the kind.
        compositionInfo::LinkedSource entry;
        while (info.sourceEnumerator(kind, entry)) list.emplace_back(entry.first, entry.second);
    }
}

std::wstring tnUmidLinkedComposition::packageName(const tnWriteComposition& composition) {
    const compositionInfo& info = composition.info();
    return info.fileName.empty() ? info.name : info.fileName;
}

void tnUmidLinkedComposition::recordOrReuse(MobList* list, MyMobID& working, tnUMID& umid) {
    if (!list) return;
    // The fresh value must be in the record before addMob, which stores it for a new identity. If
    // the identity exists, the exception carries the listed record, and both working and umid take
    // its value, dropping the fresh one.
    working.umid = umid.value();
    try {
        list->addMob(working);
    } catch (const tnMobExists& exists) {
        working = exists.existing();
        umid.setValue(exists.existing().umid);
    }
}

tnResult tnUmidLinkedComposition::createMobIDs(std::shared_ptr<MobList>* mobs) {
    TL_WriteLog(7, tnLogModule().c_str(), L"Creating mobIDs...");
    MobList* list = mobs && *mobs ? mobs->get() : nullptr;
    // One record is reused for all identities: duration and start are set once here, while kind,
    // index and sub-index are set again before each track.
    MyMobID working;
    working.duration = static_cast<std::int32_t>(getDuration());
    working.baseTimecode = static_cast<std::int32_t>(getStartTimecode().toFrames());

    m_materialPackage.generate(kPackageType);
    if (list) {
        const compositionInfo& description = info();
        list->name += getName();
        list->packageName += packageName(*this);
        list->aspect = static_cast<std::int32_t>(description.aspect);
        list->videoSampling = description.videoSamplings.empty() ? tnVS() : description.videoSamplings.front();
        list->bitsPerSample = static_cast<std::int32_t>(description.bitsPerSample);
        list->audioSampleRate = 48000;
        working.kind = MyMobID::Composition;
        recordOrReuse(list, working, m_materialPackage);
    }
    // These two skip recordOrReuse, so they are fresh on every call, even with a list.
    m_secondPackage.generate(kPackageType);
    m_extra.generate(kExtraType);
    if (list) {
        auto extra = std::make_unique<MyMobID>();
        extra->magic = 0;
        extra->umid = m_extra.value();
        list->extra = std::move(extra);
    }
    setCreationTime(tn::writeClock());

    if (getVideoTrackCount() > 0) {
        m_video.clear();
        m_videoPackage.generate(kVideoType);
        auto umid = std::make_unique<tnUMID>();
        umid->generate(kVideoType);
        working.kind = MyMobID::VideoTrack;
        working.index = 0;
        working.subIndex = 0;
        recordOrReuse(list, working, *umid);
        m_video.push_back(std::move(umid));
    }
    // Cleared first so that another call replaces the UMIDs instead of appending to them; entry i
    // then belongs to channel i in both lists.
    m_audio.clear();
    m_audioSecond.clear();
    for (std::uint32_t channel = 0; channel < getChannelCount(); ++channel) {
        auto umid = std::make_unique<tnUMID>();
        umid->generate(kAudioType);
        working.kind = MyMobID::AudioChannel;
        working.index = static_cast<std::int32_t>(channel);
        working.subIndex = 0;
        recordOrReuse(list, working, *umid);
        m_audio.push_back(std::move(umid));
        // The second UMID of a channel is neither recorded nor looked up, so it changes with each
        // call even where the first is reused.
        auto second = std::make_unique<tnUMID>();
        second->generate(kAudioType);
        m_audioSecond.push_back(std::move(second));
    }
    m_data.clear();
    for (std::uint32_t track = 0; track < getDataTrackCount(); ++track) {
        auto umid = std::make_unique<tnUMID>();
        umid->generate(kDataType);
        working.kind = MyMobID::DataTrack;
        working.index = static_cast<std::int32_t>(track);
        working.subIndex = 0;
        recordOrReuse(list, working, *umid);
        m_data.push_back(std::move(umid));
    }
    setModificationTime(tn::writeClock());
    return TN_S_OK;
}
