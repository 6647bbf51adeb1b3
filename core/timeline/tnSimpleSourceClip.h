#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tnClip.h"
#include "tnWrapper.h"

// A clip that reads its frames from one essence file through one container
// wrapper. Every clip operation becomes wrapper operations, plus the rules
// that are the clip's own: how a path handed to the clip becomes the folder
// and the file name of its essence (the host-rename setting, the name as the
// disk stores it, the host-alias table), how the media is validated through a
// small read block, and how the record state of a growing file becomes the
// clip's open-ended flag.
//
// The wrapper is shared with the clip's copies and with the reader that made
// it, so copies read through one essence position. The wrapper owns the
// codec; the clip only remembers it. A closed clip holds no wrapper: reads
// answer kNoFile and setters kNoWrapper.
//
// The code is the same for every wrapper type; tnSimpleSourceClip<W> only
// types the wrapper and makes W's default wrapper.
class tnSourceClip : public tnClip {
public:
    // "File not found.": a read on a clip without a wrapper.
    static constexpr tnResult kNoFile = TN_E_FILE_NOT_FOUND;
    // The essence cannot be opened, or setFilePath finds no file.
    static constexpr tnResult kNotOpened = TN_E_SOURCE_OPEN;
    static constexpr tnResult kNoWrapper = TN_E_NO_WRAPPER;
    // Where the installation names a host that serves files under another
    // name: values "From" and "To" (host names) in the machine hive.
    static constexpr wchar_t kHostRenameKey[] = L"Software\\Tolvern\\Halvex\\HostRename";

    ~tnSourceClip() override;

    tnResult readFrame(std::uint32_t trackType, std::uint32_t clipFrame, std::uint64_t startOffset,
                       std::uint32_t frameSizeHint, std::uint32_t bufferSize, std::uint32_t trackFrameBytes,
                       std::uint32_t framesPerUnit, void* buffer, std::uint32_t* clipLength,
                       std::uint32_t* bytesRead) override;
    // One line: position, (repeat count,) data offset, frame range, "++" while
    // the file may still grow, file name.
    std::wstring dump(std::uint32_t trackType) const override;
    tnResult setPath(const std::wstring& folder, const std::wstring& fileName) override;
    // A full path text (slashes allowed) to folder and file name; see the
    // class comment. kNotOpened when neither the path nor its alias exists.
    tnResult setFilePath(const std::wstring& path) override;
    // Lets go of the wrapper; the clip reads nothing afterwards.
    bool close() override;
    // The wrapper's data offset; the clip's own start offset stays 0, since
    // every read already starts from the data offset.
    void setStartOffset(std::uint64_t offset) override;
    // Senses the file with the clip's codec through the small read block.
    bool validateMedia(EFrameRate rate) override;
    bool getVideoSampling(tnAttributes& sampling) override;
    bool getEssenceAttr(tnEssenceAttr& attr) override;
    // The wrapper's record state; 1 marks the clip open-ended. -1 without a
    // wrapper.
    std::int32_t getRecordState() override;
    // Tests whether the file is being recorded; -1 without a wrapper.
    std::int32_t testRecordState() override;
    void setRecordState(std::int32_t state) override;
    std::uint32_t getHeadValue() const override { return m_headValue; }
    std::uint32_t getTailValue() const override { return 0; }
    void setWrapperValue(const tnWrapperReadOptions& options) override;
    // Opens the essence and lets the wrapper place a Long-GOP clip.
    void prepare() override;
    void endOfClip() override;
    // The wrapper takes the codec (deleting a different one it held) and the
    // clip remembers it.
    tnResult setIndex(tnCodec* codec) override;

    virtual void setEssence(std::shared_ptr<tnEssence> essence);
    virtual tnCodec* getCodec() const { return m_codec; }
    // The codec's format code; 0 without a codec.
    virtual std::int32_t getFormatCode() const;

    void setHeadValue(std::uint32_t value) { m_headValue = value; }
    // The wrapper as its base type; null once closed.
    tnWrapper* wrapperBase() const { return m_wrapper.get(); }

protected:
    // With a wrapper the clip takes its codec; a default wrapper's codec is
    // not the clip's until setIndex.
    tnSourceClip(std::shared_ptr<tnWrapper> wrapper, bool takeCodec);
    // Shares the other clip's wrapper and takes its codec; head value 0.
    tnSourceClip(const tnSourceClip& other);

    const std::shared_ptr<tnWrapper>& wrapperPointer() const { return m_wrapper; }

private:
    std::shared_ptr<tnWrapper> m_wrapper;
    tnCodec* m_codec = nullptr;
    std::uint32_t m_headValue = 0;
};

// The simple source clip of one wrapper type. Without a wrapper it makes W's
// default one, over no essence: W::create(no essence, no codec) where W's
// factory takes a codec, else W::create(no essence).
template <class W>
class tnSimpleSourceClip final : public tnSourceClip {
public:
    explicit tnSimpleSourceClip(std::shared_ptr<W> wrapper = nullptr)
        : tnSourceClip(wrapper ? wrapper : defaultWrapper(), wrapper != nullptr) {}
    tnSimpleSourceClip(const tnSimpleSourceClip& other) : tnSourceClip(other) {}

    std::shared_ptr<tnClip> clone() const override { return std::make_shared<tnSimpleSourceClip>(*this); }

    // The wrapper; null once closed.
    std::shared_ptr<W> getWrapper() const { return std::static_pointer_cast<W>(wrapperPointer()); }

private:
    static std::shared_ptr<W> defaultWrapper() {
        if constexpr (requires { W::create(std::shared_ptr<tnEssence>(), nullptr); }) {
            return W::create(std::shared_ptr<tnEssence>(), nullptr);
        } else {
            return W::create(std::shared_ptr<tnEssence>());
        }
    }
};
