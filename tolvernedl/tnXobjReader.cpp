/*
 * Turns an XML file or buffer into a tree of CXOBJ nodes below a chosen root element. Loading by
 * path runs a retry loop that reads the whole file into memory, waits while it is busy and may log
 * in to its share once; the bytes then go to parse. There expat calls small static functions,
 * which pass its events to the reader's virtual handlers. The handlers share a stack of open
 * elements, the current element and two flags, so they depend on being called in document order. A
 * separate function logs a tree.
 */
#include "tnXobjReader.h"

#include <expat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cwctype>
#include <thread>

#include "Delays.h"
#include "NativePath.h"
#include "NetworkShareConnection.h"
#include "SharedFile.h"
#include "StringUtilities.h"
#include "SystemError.h"
#include "TolvernLog.h"
#include "tnException.h"
#include "tnFormat.h"
#include "tnLogModule.h"
#include "tnPath.h"

using tnUtils::Strings::ToWide;

namespace {

// Another process writing the file is waited for, 2 s at a time, for at most
// a minute: a writer that never lets go must not hold its reader for ever.
const tnUtils::Delays::Delay kInUseRetry{L"XobjReader.InUseRetry", std::chrono::milliseconds(2000)};
// A file that is busy on each attempt is given up on the thirtieth without another sleep: 29
// sleeps of 2 s, 58 s in all.
constexpr int kInUseAttempts = 30;

// parse registers its this pointer as a tnXobjReader*, and the cast back from void* is valid only
// for that same type. The handlers called through it are virtual, so a derived reader's overrides
// receive the events.
tnXobjReader* readerOf(void* userData) { return static_cast<tnXobjReader*>(userData); }

void XMLCALL onStart(void* userData, const XML_Char* name, const XML_Char** attributes) {
    readerOf(userData)->startElement(name, attributes);
}
void XMLCALL onEnd(void* userData, const XML_Char* name) { readerOf(userData)->endElement(name); }
void XMLCALL onText(void* userData, const XML_Char* text, int length) {
    readerOf(userData)->characterData(text, length);
}
void XMLCALL onComment(void* userData, const XML_Char* text) { readerOf(userData)->comment(text); }

// The sizes are compared first because this form of std::equal reads as many characters from b as
// a has. Letters are folded one for one, under the current C locale.
bool equalNoCase(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(static_cast<wint_t>(x)) == std::towlower(static_cast<wint_t>(y));
           });
}

// Whole file read through one open that lets other readers in but no writer.
enum class ReadOutcome { Read, InUse, Failed };

// Sets systemCode only when resolving the path or opening the file fails. A failed size query, an
// oversized file or a short read leaves the caller's 0 in place.
ReadOutcome readWhole(const std::wstring& path, std::string& bytes, std::uint32_t& systemCode) {
    std::error_code error;
    const auto native = halvex::platform::nativePath(tn::Path::file(path), error);
    if (error) {
        systemCode = halvex::platform::systemError(error.value());
        return ReadOutcome::Failed;
    }
    const halvex::platform::OpenMode mode{true, false, true, false, halvex::platform::Creation::OpenExisting};
    const halvex::platform::File file = halvex::platform::openShared(native, mode, error);
    // Busy is told apart before the general error test, because the caller waits for it instead of
    // giving up.
    if (error == std::errc::device_or_resource_busy) return ReadOutcome::InUse;
    if (error) {
        systemCode = halvex::platform::systemError(error.value());
        return ReadOutcome::Failed;
    }
    const std::uint64_t size = file.size(error);
    // The size travels as a 32-bit count.
    if (error || size > UINT32_MAX) return ReadOutcome::Failed;
    bytes.resize(static_cast<std::size_t>(size));
    // Fewer bytes than the size count as a failure: the rest of the string would still hold the
    // zeros that resize put there.
    const std::size_t got = file.readAt(0, bytes.data(), bytes.size(), error);
    if (error || got != bytes.size()) return ReadOutcome::Failed;
    return ReadOutcome::Read;
}

}  // namespace

tnXobjReader::tnXobjReader(const std::wstring& rootName) : m_rootName(rootName) {}

// Parsing runs inside the constructor, where virtual calls stop at this class: handlers or
// trimText overridden in a derived class are not reached. Such a class has to construct with the
// root name and call parseFile afterwards. The exception carries TN_E_FAIL; the actual result code
// appears only in its text.
tnXobjReader::tnXobjReader(const std::wstring& path, const std::wstring& rootName) : m_rootName(rootName) {
    const tnResult result = parseFile(path);
    if (tnFailed(result)) {
        TN_THROW(tnException,
                 L"Parsing " + path + L" failed, error 0x" + tn::wformat(L"%x", static_cast<std::uint32_t>(result)),
                 TN_E_FAIL);
    }
}

// The empty user switches the login step off, so a refused file fails at once.
tnResult tnXobjReader::parseFile(const std::wstring& path) { return parseFileWithLogin(path, {}, {}); }

tnResult tnXobjReader::parseFileWithLogin(const std::wstring& path, const std::wstring& user,
                                          const std::wstring& password) {
    using halvex::platform::kErrorAccessDenied;
    using halvex::platform::kErrorLogonFailure;
    std::string bytes;
    bool connected = false;
    for (int attempt = 1;; ++attempt) {
        // Fresh for each attempt, so that the code of an earlier refusal is not reported for a
        // later failure that sets none.
        std::uint32_t systemCode = 0;
        const ReadOutcome outcome = readWhole(path, bytes, systemCode);
        if (outcome == ReadOutcome::Read) break;
        if (outcome == ReadOutcome::Failed) {
            const bool refused = systemCode == kErrorAccessDenied || systemCode == kErrorLogonFailure;
            if (refused && !user.empty() && !connected) {
                // Once: a share that still refuses after the login will not
                // let the next attempt in either.
                connected = true;
                const std::uint32_t connectCode =
                    tnUtils::Storage::ConnectAsUserWithRetCode(tn::PathCreator(path), user.c_str(), password.c_str());
                // A failed login is only logged. The file is read again at once either way, and
                // that outcome decides.
                if (connectCode != 0) {
                    TL_WriteLog(3, tnLogModule().c_str(),
                                L"Could not determine available disk-space on destination - invalid login "
                                L"credentials, errcode = %d",
                                connectCode);
                }
                continue;
            }
            if (systemCode != 0) {
                TL_WriteLog(6, tnLogModule().c_str(), L"Failed to open XML file \"%s\", error 0x%x", path, systemCode);
            }
            return kCannotOpen;
        }
        if (attempt == kInUseAttempts) {
            TL_WriteLog(6, tnLogModule().c_str(), L"Failed to open XML file \"%s\", error 0x%x", path,
                        halvex::platform::systemError(EBUSY));
            return kCannotOpen;
        }
        TL_WriteLog(6, tnLogModule().c_str(), L"XML file \"%s\" is in use - will retry", path);
        std::this_thread::sleep_for(kInUseRetry.get());
    }
    return parse(bytes.data(), bytes.size());
}

// The handlers build the tree while XML_Parse runs, so m_root is checked only afterwards.
// Malformed XML gives kParseProblem whether or not a root was seen; kNoBaseObject means the XML
// itself was well formed.
tnResult tnXobjReader::parse(const void* bytes, std::size_t length) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) throw std::bad_alloc();
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    XML_SetCommentHandler(parser, onComment);

    // expat takes an int length: a larger document goes in pieces.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    const char* at = static_cast<const char*>(bytes);
    XML_Status status = XML_STATUS_OK;
    // The body runs at least once, so an empty buffer still reaches expat as a final piece of
    // length 0 and is reported as a parse error, not as a missing root.
    do {
        const std::size_t piece = std::min(length, kPiece);
        length -= piece;
        // length is already reduced here, so only the last piece is marked final. 2.5 GiB goes as
        // 1, 1 and 0.5 GiB, with the flag set on the third.
        status = XML_Parse(parser, at, static_cast<int>(piece), length == 0);
        at += piece;
    } while (status == XML_STATUS_OK && length > 0);

    tnResult result = TN_S_OK;
    if (status != XML_STATUS_OK) {
        // The code and position belong to the parser and have to be read before XML_ParserFree.
        const XML_Error code = XML_GetErrorCode(parser);
        TL_WriteLog(3, tnLogModule().c_str(), L"Failed to parse XML at line %d (0x%x byteoffset) - error %d (\"%s\")",
                    static_cast<long long>(XML_GetCurrentLineNumber(parser)),
                    static_cast<std::uint32_t>(XML_GetCurrentByteIndex(parser)), static_cast<int>(code),
                    ToWide(XML_ErrorString(code)));
        result = kParseProblem;
    } else if (!m_root) {
        result = kNoBaseObject;
    }
    XML_ParserFree(parser);
    return result;
}

// Ignores case. An empty m_rootName matches no element, since a tag has at least one character, so
// m_rootClosed then stays false.
bool tnXobjReader::isRootName(const std::wstring& name) const { return equalNoCase(name, m_rootName); }

void tnXobjReader::startElement(const char* name, const char** attributes) {
    m_inElement = true;
    if (m_rootClosed) return;
    const std::wstring tag = ToWide(name);
    // With the name "Root", a "root" inside a wrapper element is taken as the root. Without a
    // name, the first element is taken, and the test of m_root keeps later ones from replacing it.
    if (isRootName(tag) || (m_rootName.empty() && !m_root)) {
        // A root-named element inside the document starts the tree afresh.
        m_root = CXOBJ::createElement(tag);
        m_current = m_root;
        m_open.push_back(m_root);
    } else if (!m_root) {
        // Nothing is pushed for an element ahead of the root; endElement matches this by returning
        // while there is no root.
        return;
    } else {
        auto element = CXOBJ::createElement(tag);
        m_open.push_back(element);
        m_current->addChild(element);
        m_current = element;
    }
    // expat passes names and values in turn, ended by a null pointer.
    for (const char** pair = attributes; pair && pair[0] && pair[1]; pair += 2) {
        m_current->setAttribute(ToWide(pair[0]), ToWide(pair[1]));
    }
}

// expat may deliver one text in several calls, so pieces are appended. Text that follows a child's
// end tag is dropped, because endElement clears m_inElement: in <a>x<b>y</b>z</a>, a keeps "x", b
// keeps "y" and "z" is lost.
void tnXobjReader::characterData(const char* text, int length) {
    if (!m_inElement || !m_root || length <= 0) return;
    m_current->text() += ToWide(std::string_view(text, static_cast<std::size_t>(length)));
}

void tnXobjReader::endElement(const char* name) {
    if (!m_root) return;
    // Trimmed only here, when the text is complete: trimming each piece would lose spaces where
    // two pieces meet.
    if (trimText()) m_current->text() = tnUtils::Strings::Trim(m_current->text());
    // The stack can be empty when a wrapper around the root ends, and pop_back on an empty vector
    // is undefined.
    if (!m_open.empty()) m_open.pop_back();
    if (isRootName(ToWide(name))) m_rootClosed = true;
    // Back to the parent, so that in <r><a/><b/></r> the element b becomes a child of r and not of
    // a.
    m_current = m_open.empty() ? m_root : m_open.back();
    m_inElement = false;
}

// A comment ahead of the root has no element to hang on and is kept in m_comments only.
void tnXobjReader::comment(const char* text) {
    auto node = CXOBJ::createComment(ToWide(text));
    m_comments.push_back(node);
    if (m_current) m_current->addChild(node);
}

// Logs parents before their children and siblings in document order. A null node logs nothing.
void dumpXobjTree(const std::shared_ptr<CXOBJ>& node, int depth) {
    // A stack of our own: a document nested deeper than the thread's stack
    // is dumped as well as any other.
    std::vector<std::pair<std::shared_ptr<CXOBJ>, int>> pending;
    if (node) pending.emplace_back(node, depth);
    while (!pending.empty()) {
        // Copied, not bound by reference: pop_back destroys the entry, and the copy keeps the node
        // alive while it is logged.
        const auto [current, level] = pending.back();
        pending.pop_back();
        // A negative depth would turn into a huge count when cast to size_t.
        const std::wstring indent(static_cast<std::size_t>(std::max(level, 0)), L' ');
        if (current->text().empty()) {
            TL_WriteLog(7, tnLogModule().c_str(), L"%s<%s>=", indent, current->tag());
        } else {
            TL_WriteLog(7, tnLogModule().c_str(), L"%s<%s>=[%s]", indent, current->tag(), current->text());
        }
        const auto& children = current->children();
        if (children.empty()) continue;
        TL_WriteLog(7, tnLogModule().c_str(), L"%s Children %d ", indent, static_cast<int>(children.size()));
        // Pushed last to first, because the stack hands out the newest entry: for children a and
        // b, a is popped first and its whole subtree is logged before b.
        for (auto child = children.rbegin(); child != children.rend(); ++child) pending.emplace_back(*child, level + 1);
    }
}
