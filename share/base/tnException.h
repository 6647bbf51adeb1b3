#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <string_view>

#include "tnExport.h"
#include "tnResult.h"

namespace tnUtils::Strings {
std::wstring ToWide(std::string_view text);
}

// The exception of the whole system: a result code, the throw site and a text.
// Deliberately not derived from std::exception; handlers read the four fields.
class TN_EXPORT tnException {
public:
    tnException() = default;
    tnException(const char* file, int line, const wchar_t* message, long code)
        : m_code(static_cast<tnResult>(code)), m_file(widen(file)), m_line(line), m_message(message ? message : L"") {}
    tnException(const char* file, int line, const std::wstring& message, long code)
        : m_code(static_cast<tnResult>(code)), m_file(widen(file)), m_line(line), m_message(message) {}
    tnException(const char* file, int line, const char* message, long code)
        : m_code(static_cast<tnResult>(code)), m_file(widen(file)), m_line(line), m_message(widen(message)) {}
    tnException(const wchar_t* file, int line, const wchar_t* message, long code)
        : m_code(static_cast<tnResult>(code)),
          m_file(file ? file : L""),
          m_line(line),
          m_message(message ? message : L"") {}
    tnException(const wchar_t* file, int line, const std::wstring& message, long code)
        : m_code(static_cast<tnResult>(code)), m_file(file ? file : L""), m_line(line), m_message(message) {}
    tnException(const tnException&) = default;
    tnException& operator=(const tnException&) = default;
    virtual ~tnException() = default;

    tnResult code() const { return m_code; }
    const std::wstring& file() const { return m_file; }
    int line() const { return m_line; }
    const std::wstring& message() const { return m_message; }
    // Whether nothing is held: true only for an exception equal to a
    // default-made one, all four fields compared. A deferred error slot (a
    // receiver thread's last error) holds such a one while nothing has gone
    // wrong.
    bool isClear() const { return m_code == 0 && m_file.empty() && m_line == 0 && m_message.empty(); }

private:
    static std::wstring widen(const char* text) { return text ? tnUtils::Strings::ToWide(text) : std::wstring(); }

    tnResult m_code = 0;
    std::wstring m_file;
    int m_line = 0;
    std::wstring m_message;
};

// Kinds without fields of their own: distinct types so handlers can pick them.
#define TN_DECLARE_EXCEPTION_KIND(Name)         \
    class TN_EXPORT Name : public tnException { \
    public:                                     \
        using tnException::tnException;         \
        Name() = default;                       \
    }

// Reading an optional value that was never set. Handlers and logs of earlier
// releases know it by its fixed throw site, which the default form carries.
class TN_EXPORT tnUnsetValueException : public tnException {
public:
    using tnException::tnException;
    tnUnsetValueException() : tnException(L"tnUtils/UtilValue", 58, L"Value not set", TN_E_FAIL) {}
};

TN_DECLARE_EXCEPTION_KIND(tnEndOfClipException);
TN_DECLARE_EXCEPTION_KIND(tnXOBJException);
TN_DECLARE_EXCEPTION_KIND(UnrecognisedEssenceCodingULException);

// Which file was being read, and the byte position in it, for the kinds that
// say where a failure happened.
class TN_EXPORT tnFilePlace {
public:
    const std::wstring& context() const { return m_context; }
    std::int64_t position() const { return m_position; }

protected:
    tnFilePlace() = default;
    tnFilePlace(const std::wstring& context, std::int64_t position) : m_context(context), m_position(position) {}

private:
    std::wstring m_context;
    std::int64_t m_position = 0;
};

// A failure while parsing a media file: which file, and where in it.
class TN_EXPORT tnParseException : public tnException, public tnFilePlace {
public:
    // File: the throw site's file, narrow or wide text.
    template <typename File>
    tnParseException(const std::wstring& context, std::int64_t position, File file, int line,
                     const std::wstring& message, long code)
        : tnException(file, line, message, code), tnFilePlace(context, position) {}
};

// Same fields as tnParseException but a separate kind: a failed network read is
// not a malformed file. Made without them, the file is unknown (context empty,
// position 0).
class TN_EXPORT tnReadFileException : public tnException, public tnFilePlace {
public:
    using tnException::tnException;
    template <typename File>
    tnReadFileException(const std::wstring& context, std::int64_t position, File file, int line,
                        const std::wstring& message, long code)
        : tnException(file, line, message, code), tnFilePlace(context, position) {}
};

// Collects one text per nesting level as it is rethrown outwards, so the outermost
// handler can say which structure was being parsed. Not a tnException.
class TN_EXPORT tnExceptionWithContext {
public:
    static constexpr tnResult kCode = TN_E_AAF_PARSE;

    tnExceptionWithContext() = default;
    explicit tnExceptionWithContext(const std::wstring& context) : m_contexts{context} {}

    [[noreturn]] void addContextAndRethrow(const std::wstring& context) const {
        tnExceptionWithContext copy(*this);
        copy.m_contexts.push_back(context);
        throw copy;
    }

    tnResult code() const { return m_code; }
    const std::list<std::wstring>& contexts() const { return m_contexts; }

private:
    std::list<std::wstring> m_contexts;
    tnResult m_code = kCode;
};

namespace tn {

// The source file and line a failure is raised at. Made by default in a
// default argument, it is the caller's: a helper that raises failures for its
// callers takes one, so that a log names the failing check, not the helper.
// Not std::source_location: clang 14 (the fuzz build) has none with the
// standard library here; the builtins name the caller with both compilers.
class ThrowSite {
public:
    static constexpr ThrowSite here(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        return ThrowSite(file, line);
    }
    constexpr const char* file() const { return m_file; }
    constexpr int line() const { return m_line; }

private:
    constexpr ThrowSite(const char* file, int line) : m_file(file), m_line(line) {}

    const char* m_file;
    int m_line;
};

}  // namespace tn

// The one way a failure is raised: a tnException (or a kind) recording the
// true source file and line of the throw.
//   TN_EXCEPTION(Kind, message, code)                  made here, not thrown
//   TN_THROW(Kind, message, code)                      here
//   TN_THROW_AT(Kind, context, position, message, code) here, for the kinds
//                                                      that say which file was
//                                                      read and where in it
//   TN_THROW_FROM(site, Kind, message, code)           at a tn::ThrowSite, from
//   TN_THROW_AT_FROM(site, Kind, context, position, message, code)  a helper
#define TN_EXCEPTION(Kind, message, code) Kind(__FILE__, __LINE__, message, code)
#define TN_THROW(Kind, message, code) throw TN_EXCEPTION(Kind, message, code)
#define TN_THROW_AT(Kind, context, position, message, code) \
    throw Kind(context, position, __FILE__, __LINE__, message, code)
#define TN_THROW_FROM(site, Kind, message, code) throw Kind((site).file(), (site).line(), message, code)
#define TN_THROW_AT_FROM(site, Kind, context, position, message, code) \
    throw Kind(context, position, (site).file(), (site).line(), message, code)
