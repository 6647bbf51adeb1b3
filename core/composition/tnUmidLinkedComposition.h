#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MobList.h"
#include "tnUMID.h"
#include "tnWriteComposition.h"

// The write composition that gives every package and track of a written MXF
// file its UMID. With the asset's mob list, an identity already listed
// (same kind, index, sub-index, duration and start) keeps its UMID, so that
// rewriting an asset keeps its identities; new ones are recorded.
class tnUmidLinkedComposition : public tnWriteComposition {
public:
    // Takes the description's linked sources (kind 0 to the first list,
    // kind 1 to the second).
    explicit tnUmidLinkedComposition(const compositionInfo& info);

    // Makes every UMID; mobs may be null, or point to an empty pointer:
    // then every UMID is fresh and nothing is recorded. 0.
    virtual tnResult createMobIDs(std::shared_ptr<MobList>* mobs);
    // The description's clip name when it has one, else its name.
    static std::wstring packageName(const tnWriteComposition& composition);

    const tnUMID& materialPackageUmid() const { return m_materialPackage; }
    const tnUMID& secondPackageUmid() const { return m_secondPackage; }
    const tnUMID& extraUmid() const { return m_extra; }
    const tnUMID& videoPackageUmid() const { return m_videoPackage; }
    const std::vector<std::unique_ptr<tnUMID>>& videoUmids() const { return m_video; }
    const std::vector<std::unique_ptr<tnUMID>>& audioUmids() const { return m_audio; }
    const std::vector<std::unique_ptr<tnUMID>>& dataUmids() const { return m_data; }
    const std::vector<std::unique_ptr<tnUMID>>& audioSecondUmids() const { return m_audioSecond; }
    // For the MXF writers' own identifiers.
    std::vector<std::unique_ptr<tnUMID>>& writersUmids() { return m_writers; }

private:
    // A fresh UMID for the record, or the listed one's when the identity is
    // listed already.
    void recordOrReuse(MobList* list, MyMobID& working, tnUMID& umid);

    tnUMID m_secondPackage;
    tnUMID m_materialPackage;
    tnUMID m_extra;
    std::vector<std::unique_ptr<tnUMID>> m_video;
    tnUMID m_videoPackage;
    std::vector<std::unique_ptr<tnUMID>> m_audio;
    std::vector<std::unique_ptr<tnUMID>> m_data;
    std::vector<std::unique_ptr<tnUMID>> m_audioSecond;
    std::vector<std::unique_ptr<tnUMID>> m_writers;
};
