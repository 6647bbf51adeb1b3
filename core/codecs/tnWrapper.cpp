/*
 * Gives wrappers their shared behaviour in two layers. tnNullWrapper holds the essence and codec
 * but answers nearly everything with fixed values; only the buffer mode and record state setters
 * and the record test reach its essence. tnWrapper overrides most of the rest, sending byte and
 * file operations to the essence and sampling, attributes and format code to the codec, with a
 * null check before each forward. Its validate joins the two: it opens the essence, seeks, lets
 * the codec sense it and closes it again.
 */
#include "tnWrapper.h"

#include "TolvernLog.h"
#include "tnEssenceFile.h"
#include "tnLogModule.h"

tnNullWrapper::tnNullWrapper(std::shared_ptr<tnEssence> essence, std::unique_ptr<tnCodec> codec)
    : m_essence(std::move(essence)), m_codec(std::move(codec)) {}

tnNullWrapper::~tnNullWrapper() = default;

tnResult tnNullWrapper::connect(const std::wstring&, std::int32_t, const std::wstring&, const std::wstring&, bool) {
    return TN_S_OK;
}

tnResult tnNullWrapper::login(const std::wstring&, const std::wstring&) { return TN_S_OK; }

bool tnNullWrapper::getVideoSampling(tnVS&) { return false; }

bool tnNullWrapper::getEssenceAttr(tnEssenceAttr&) { return false; }

// Answers true without touching the codec, so success here does not mean that anything was sensed.
bool tnNullWrapper::validate(EFrameRate, tnCodec*, std::uint64_t) { return true; }

std::uint32_t tnNullWrapper::setBufferMode(std::uint32_t mode) {
    return m_essence ? m_essence->setBufferMode(mode) : 0;
}

// Success leaves the buffer and both counts untouched, so a caller that reads them afterwards must
// have set them before.
tnResult tnNullWrapper::readFrame(std::uint32_t, std::uint32_t, std::uint64_t, std::uint32_t, std::uint32_t,
                                  std::uint32_t, std::uint32_t, void*, std::uint32_t*, std::uint32_t*) {
    return TN_S_OK;
}

tnResult tnNullWrapper::read(void*, std::uint32_t) { return TN_S_OK; }

tnResult tnNullWrapper::writeBlock(const void*, std::uint32_t) { return TN_S_OK; }

tnResult tnNullWrapper::setPath(const wchar_t*, const wchar_t*) { return TN_S_OK; }

void tnNullWrapper::renamePath(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*) {}

tn::Path tnNullWrapper::getPath() { return tn::Path(); }

// getPath is virtual, so a derived wrapper that overrides only getPath also gets the matching file
// name.
std::wstring tnNullWrapper::getFileName() { return getPath().components().fileName(); }

std::int32_t tnNullWrapper::recordState() { return 0; }

// tnWrapper inherits this and the other essence forwards of this class, so a change here affects
// the real wrappers too.
std::int32_t tnNullWrapper::inRecordTest() { return m_essence ? m_essence->inRecordTest() : -1; }

void tnNullWrapper::setRecordState(std::int32_t state) {
    if (m_essence) m_essence->setRecordState(state);
}

void tnNullWrapper::setDataOffset(std::uint64_t) {}

std::uint64_t tnNullWrapper::getDataOffset() { return 0; }

void tnNullWrapper::setReadOptions(const tnUtils::UtilValue<std::uint64_t>&, const tnUtils::UtilValue<std::uint32_t>&) {
}

void tnNullWrapper::prepareLongGopClip(tnClip*) {}

// The codec is kept, so whatever it sensed from the former essence stays until it is validated
// again or replaced.
void tnNullWrapper::setEssence(std::shared_ptr<tnEssence> essence) { m_essence = std::move(essence); }

void tnNullWrapper::setCodec(tnCodec* codec) {
    // Resetting a unique_ptr to the pointer it already holds would delete the object and leave the
    // wrapper with a dangling codec.
    if (m_codec.get() == codec) return;
    m_codec.reset(codec);
}

tnWrapper::tnWrapper(std::shared_ptr<tnEssence> essence, std::unique_ptr<tnCodec> codec)
    : tnNullWrapper(std::move(essence), std::move(codec)) {}

tnWrapper::~tnWrapper() = default;

// make_shared also sets up the weak self-reference, which a wrapper built on the stack or with a
// bare new would not have.
std::shared_ptr<tnWrapper> tnWrapper::create(std::shared_ptr<tnEssence> essence, std::unique_ptr<tnCodec> codec) {
    return std::make_shared<tnWrapper>(std::move(essence), std::move(codec));
}

tnResult tnWrapper::initialise() { return m_essence ? m_essence->initialise() : TN_E_FAIL; }

tnResult tnWrapper::connect(const std::wstring& server, std::int32_t port, const std::wstring& user,
                            const std::wstring& password, bool login) {
    return m_essence ? m_essence->connect(server, port, user, password, login) : TN_E_FAIL;
}

tnResult tnWrapper::login(const std::wstring& user, const std::wstring& password) {
    return m_essence ? m_essence->login(user, password) : TN_E_FAIL;
}

tnResult tnWrapper::remove() { return m_essence ? m_essence->remove() : TN_E_FAIL; }

// False means either that there is no codec or that the codec itself said no; the caller can't
// tell which.
bool tnWrapper::getVideoSampling(tnVS& sampling) { return ownedCodec() && ownedCodec()->getVideoSampling(sampling); }

bool tnWrapper::getEssenceAttr(tnEssenceAttr& attr) { return ownedCodec() && ownedCodec()->getEssenceAttr(attr); }

bool tnWrapper::validate(EFrameRate rate, tnCodec* codec, std::uint64_t startOffset) {
    // A foreign codec is only logged, and sensing goes on with it. What it finds stays in that
    // codec, while getVideoSampling and getEssenceAttr go on answering from the owned one.
    if (codec != ownedCodec()) {
        TL_WriteLog(4, tnLogModule().c_str(), L"Unexpected: validation of codec different to the one owned by wrapper");
    }
    if (!m_essence || !codec) return false;
    // Virtual, so a derived wrapper opens the essence as its own kind. A failure returns before
    // close, as nothing was opened.
    if (tnFailed(open())) return false;
    const std::uint64_t start = startOffset != 0 ? startOffset : m_essence->dataOffset();
    // Sensing from anywhere but the start of the essence data would describe
    // the wrong bytes.
    tnResult result = m_essence->seek(start);
    // A failed seek skips the sensing but still reaches the close below.
    if (!tnFailed(result)) result = codec->validate(rate, *m_essence);
    close();
    // Stricter than tnFailed: a result that is not a failure but differs from TN_S_OK also answers
    // false.
    return result == TN_S_OK;
}

// Goes through the virtual openAs, so an override of that also changes how a plain wrapper opens.
tnResult tnWrapper::open() { return openAs(tnEssenceKindGeneric); }

tnResult tnWrapper::create() { return m_essence ? m_essence->create() : TN_E_FAIL; }

tnResult tnWrapper::close() { return m_essence ? m_essence->close() : TN_E_FAIL; }

bool tnWrapper::exists() { return m_essence && m_essence->exists(); }

// The arguments pass through unchanged. Without an essence the counts are not written, so the
// result must be checked before they are used.
tnResult tnWrapper::readFrame(std::uint32_t trackType, std::uint32_t unitIndex, std::uint64_t byteOffset,
                              std::uint32_t unitSize, std::uint32_t length, std::uint32_t secondUnitSize,
                              std::uint32_t divisor, void* data, std::uint32_t* unitCount, std::uint32_t* lengthRead) {
    if (!m_essence) return TN_E_FAIL;
    return m_essence->readFrame(trackType, unitIndex, byteOffset, unitSize, length, secondUnitSize, divisor, data,
                                unitCount, lengthRead);
}

tnResult tnWrapper::read(void* data, std::uint32_t length) {
    return m_essence ? m_essence->read(data, length) : TN_E_FAIL;
}

tnResult tnWrapper::writeBlock(const void* data, std::uint32_t length) {
    return m_essence ? m_essence->writeBlock(data, length) : TN_E_FAIL;
}

tnResult tnWrapper::setPath(const wchar_t* folder, const wchar_t* name) {
    return m_essence ? m_essence->setPath(folder, name) : TN_E_FAIL;
}

// Has no result to return, so without an essence the rename is dropped silently, unlike setPath,
// which answers TN_E_FAIL.
void tnWrapper::renamePath(const wchar_t* oldFolder, const wchar_t* oldName, const wchar_t* newFolder,
                           const wchar_t* newStem, const wchar_t* newExtension) {
    if (m_essence) m_essence->renamePath(oldFolder, oldName, newFolder, newStem, newExtension);
}

tn::Path tnWrapper::getPath() { return m_essence ? m_essence->getPath() : tn::Path(); }

// -1 marks the missing essence; the null wrapper answers 0 instead.
std::int32_t tnWrapper::recordState() { return m_essence ? m_essence->recordState() : -1; }

// The offset set here is where validate starts when it is called with a start offset of 0.
void tnWrapper::setDataOffset(std::uint64_t offset) {
    if (m_essence) m_essence->setDataOffset(offset);
}

std::uint64_t tnWrapper::getDataOffset() { return m_essence ? m_essence->dataOffset() : 0; }

// Without a codec the sampling is lost: it is not kept for a codec set later, so setCodec has to
// come first.
void tnWrapper::setVideoSampling(const tnVS& sampling) {
    if (ownedCodec()) ownedCodec()->setVideoSampling(sampling);
}

void tnWrapper::setEssenceAttr(const tnEssenceAttr& attr) {
    if (ownedCodec()) ownedCodec()->setEssenceAttr(attr);
}

std::int32_t tnWrapper::formatCode() { return ownedCodec() ? ownedCodec()->formatCode() : 0; }

tnResult tnWrapper::openAs(std::uint32_t kind) { return m_essence ? m_essence->open(kind) : TN_E_FAIL; }

tnResult tnWrapper::readUncached(void* data, std::uint32_t length) {
    return m_essence ? m_essence->readUncached(data, length) : TN_E_FAIL;
}

tnResult tnWrapper::write(const void* data, std::uint32_t length) {
    return m_essence ? m_essence->write(data, length) : TN_E_FAIL;
}

tnResult tnWrapper::seek(std::uint64_t position) { return m_essence ? m_essence->seek(position) : TN_E_FAIL; }

tnResult tnWrapper::skip(std::uint64_t bytes) { return m_essence ? m_essence->skip(bytes) : TN_E_FAIL; }

// 0 stands for a missing essence as well as for the very start, so it can't serve as an error
// test.
std::uint64_t tnWrapper::getPosition() { return m_essence ? m_essence->position() : 0; }
