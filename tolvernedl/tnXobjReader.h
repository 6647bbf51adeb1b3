#pragma once

#include <cstddef>
#include <memory>
#include <stack>
#include <string>
#include <vector>

#include "CXOBJ.h"
#include "tnResult.h"

// Reads an XML document with expat into a tree of CXOBJ elements under the
// expected root element (any first element when no root name is given).
// Elements before the root, and everything after it has ended, stay out of
// the tree; texts are trimmed; comments are kept.
//   tnXobjReader reader(L"TolvernEDL");
//   if (reader.parseFile(path) == 0 && reader.root()) ... reader.root()->getClipRecursive() ...
class tnXobjReader {
public:
    static constexpr tnResult kCannotOpen = TN_E_SOURCE_OPEN;
    static constexpr tnResult kParseProblem = TN_E_XML_PARSE;
    static constexpr tnResult kNoBaseObject = TN_E_XML_NO_BASE_OBJECT;

    explicit tnXobjReader(const std::wstring& rootName = {});
    // Reads and parses the file at once; a failure throws tnException
    // (E_FAIL) "Parsing <path> failed, error 0x<code>".
    tnXobjReader(const std::wstring& path, const std::wstring& rootName);
    virtual ~tnXobjReader() = default;
    tnXobjReader(const tnXobjReader&) = delete;
    tnXobjReader& operator=(const tnXobjReader&) = delete;

    // Reads the whole file, waiting while another process holds it open for
    // writing (a bounded number of times; then kCannotOpen), and parses it.
    tnResult parseFile(const std::wstring& path);
    // As parseFile; a file that refuses access to this process is tried
    // again once after the share of its path is connected with the login.
    tnResult parseFileWithLogin(const std::wstring& path, const std::wstring& user, const std::wstring& password);
    // 0; kParseProblem for malformed XML (the tree built so far stays);
    // kNoBaseObject for a document without the expected root.
    tnResult parse(const void* bytes, std::size_t length);
    std::shared_ptr<CXOBJ> root() const { return m_root; }
    // Every comment of the document, in order.
    const CXOBJ::List& comments() const { return m_comments; }

    // The parser's handlers; names and texts in UTF-8 as expat gives them.
    virtual void startElement(const char* name, const char** attributes);
    virtual void endElement(const char* name);
    virtual void characterData(const char* text, int length);
    virtual void comment(const char* text);
    // Whether element texts are trimmed when their element ends.
    virtual bool trimText() { return true; }

private:
    bool isRootName(const std::wstring& name) const;

    std::shared_ptr<CXOBJ> m_root;
    std::shared_ptr<CXOBJ> m_current;
    bool m_inElement = false;
    bool m_rootClosed = false;
    std::vector<std::shared_ptr<CXOBJ>> m_open;
    std::wstring m_rootName;
    CXOBJ::List m_comments;
};

// Logs the tree at level 7, one line per node ("<tag>=[text]", indented by
// its depth) and the count of its children.
void dumpXobjTree(const std::shared_ptr<CXOBJ>& node, int depth = 0);

// The readers of the system's documents, each made with its root's name (the
// job files' reader is tnCOM's tnTransformXMLReader, the EDL plug-in's
// tnEDLReader its own class).
using MetadataReader = tnXobjReader;
