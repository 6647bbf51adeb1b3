#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "UtilValue.h"
#include "tnCodec.h"
#include "tnEssence.h"
#include "tnEssenceAttr.h"
#include "tnFrameRateHelper.h"
#include "tnPath.h"
#include "tnResult.h"
#include "tnVS.h"

class tnClip;

// The wrapper that reads nothing: it answers every question with a neutral
// value. It is also the base of every wrapper, holding the essence (shared
// with the clip and the file manager) and the codec (owned). Every wrapper
// lives in a shared pointer and can reach it through its weak self-reference.
class tnNullWrapper : public std::enable_shared_from_this<tnNullWrapper> {
public:
    // The wrapper takes the codec, which may be null.
    tnNullWrapper(std::shared_ptr<tnEssence> essence, std::unique_ptr<tnCodec> codec);
    tnNullWrapper(const tnNullWrapper&) = delete;
    tnNullWrapper& operator=(const tnNullWrapper&) = delete;
    virtual ~tnNullWrapper();

    virtual tnCodec* getCodec() { return nullptr; }
    virtual tnResult initialise() { return TN_S_OK; }
    virtual tnResult connect(const std::wstring& server, std::int32_t port, const std::wstring& user,
                             const std::wstring& password, bool login);
    virtual tnResult login(const std::wstring& user, const std::wstring& password);
    virtual tnResult remove() { return TN_S_OK; }
    virtual bool getVideoSampling(tnVS& sampling);
    virtual bool getEssenceAttr(tnEssenceAttr& attr);
    // Senses the essence with the codec, from the start offset or, when that is
    // 0, from the essence's data offset; the essence is closed again after.
    virtual bool validate(EFrameRate rate, tnCodec* codec, std::uint64_t startOffset);
    // Opens the essence for reading as this wrapper's essence kind.
    virtual tnResult open() { return TN_S_OK; }
    virtual tnResult create() { return TN_S_OK; }
    virtual tnResult close() { return TN_S_OK; }
    virtual bool exists() { return true; }
    virtual std::uint32_t setBufferMode(std::uint32_t mode);
    // The arguments of tnEssence::readFrame.
    virtual tnResult readFrame(std::uint32_t trackType, std::uint32_t unitIndex, std::uint64_t byteOffset,
                               std::uint32_t unitSize, std::uint32_t length, std::uint32_t secondUnitSize,
                               std::uint32_t divisor, void* data, std::uint32_t* unitCount, std::uint32_t* lengthRead);
    virtual tnResult read(void* data, std::uint32_t length);
    virtual tnResult writeBlock(const void* data, std::uint32_t length);
    virtual tnResult reserved() { return TN_S_OK; }
    virtual tnResult setPath(const wchar_t* folder, const wchar_t* name);
    virtual void renamePath(const wchar_t* oldFolder, const wchar_t* oldName, const wchar_t* newFolder,
                            const wchar_t* newStem, const wchar_t* newExtension);
    virtual tn::Path getPath();
    // The file name and extension of getPath.
    virtual std::wstring getFileName();
    virtual std::int32_t recordState();
    // -1 without an essence.
    virtual std::int32_t inRecordTest();
    // Ignored without an essence.
    virtual void setRecordState(std::int32_t state);
    virtual void setDataOffset(std::uint64_t offset);
    virtual std::uint64_t getDataOffset();
    virtual void setReadOptions(const tnUtils::UtilValue<std::uint64_t>& first,
                                const tnUtils::UtilValue<std::uint32_t>& second);
    // Positions a Long-GOP clip before its first read.
    virtual void prepareLongGopClip(tnClip* clip);
    // Drops cached index data.
    virtual void clearCaches() {}

    // Replaces the essence; the old one is released.
    void setEssence(std::shared_ptr<tnEssence> essence);
    // The wrapper takes the codec. A different codec held before is deleted;
    // the one already held stays as it is.
    void setCodec(tnCodec* codec);

    const std::shared_ptr<tnEssence>& essence() const { return m_essence; }

protected:
    // The codec whatever the class answers from getCodec.
    tnCodec* ownedCodec() const { return m_codec.get(); }

    std::shared_ptr<tnEssence> m_essence;

private:
    std::unique_ptr<tnCodec> m_codec;
    std::int32_t m_reserved = 0;
};

// The wrapper of one container file: it forwards to its essence what concerns
// the bytes and to its codec what concerns their meaning. Each per-format
// wrapper derives from it and opens the file as its own essence kind. A
// wrapper without an essence answers TN_E_FAIL (or a neutral value) to every
// essence operation.
class tnWrapper : public tnNullWrapper {
public:
    tnWrapper(std::shared_ptr<tnEssence> essence, std::unique_ptr<tnCodec> codec);
    ~tnWrapper() override;

    // A plain wrapper over the essence, owning the codec.
    static std::shared_ptr<tnWrapper> create(std::shared_ptr<tnEssence> essence, std::unique_ptr<tnCodec> codec);

    tnCodec* getCodec() override { return ownedCodec(); }
    tnResult initialise() override;
    tnResult connect(const std::wstring& server, std::int32_t port, const std::wstring& user,
                     const std::wstring& password, bool login) override;
    tnResult login(const std::wstring& user, const std::wstring& password) override;
    tnResult remove() override;
    bool getVideoSampling(tnVS& sampling) override;
    bool getEssenceAttr(tnEssenceAttr& attr) override;
    bool validate(EFrameRate rate, tnCodec* codec, std::uint64_t startOffset) override;
    tnResult open() override;
    tnResult create() override;
    tnResult close() override;
    bool exists() override;
    tnResult readFrame(std::uint32_t trackType, std::uint32_t unitIndex, std::uint64_t byteOffset,
                       std::uint32_t unitSize, std::uint32_t length, std::uint32_t secondUnitSize,
                       std::uint32_t divisor, void* data, std::uint32_t* unitCount, std::uint32_t* lengthRead) override;
    tnResult read(void* data, std::uint32_t length) override;
    tnResult writeBlock(const void* data, std::uint32_t length) override;
    tnResult setPath(const wchar_t* folder, const wchar_t* name) override;
    void renamePath(const wchar_t* oldFolder, const wchar_t* oldName, const wchar_t* newFolder, const wchar_t* newStem,
                    const wchar_t* newExtension) override;
    tn::Path getPath() override;
    std::int32_t recordState() override;
    void setDataOffset(std::uint64_t offset) override;
    std::uint64_t getDataOffset() override;

    virtual void setVideoSampling(const tnVS& sampling);
    virtual void setEssenceAttr(const tnEssenceAttr& attr);
    virtual std::int32_t formatCode();
    // Opens the essence for reading as the given essence kind.
    virtual tnResult openAs(std::uint32_t kind);
    virtual tnResult readUncached(void* data, std::uint32_t length);
    virtual tnResult write(const void* data, std::uint32_t length);
    virtual tnResult seek(std::uint64_t position);
    virtual tnResult skip(std::uint64_t bytes);
    virtual std::uint64_t getPosition();

protected:
    // Working buffers of the derived wrappers.
    std::vector<std::uint8_t> m_FirstBuffer;
    std::vector<std::uint8_t> m_SecondBuffer;
    bool m_BufferFlag = false;
};
