#include "XsltTransform.h"

#include <libxml/parser.h>
#include <libxml/uri.h>
#include <libxml/xmlerror.h>
#include <libxslt/documents.h>
#include <libxslt/extensions.h>
#include <libxslt/extra.h>
#include <libxslt/functions.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>

namespace halvex::platform {
namespace {

// As the command-line processor reads documents (internal entities replaced,
// default attributes added, CDATA as text), but without the network and
// without loading DTDs.
constexpr int kParseOptions = XML_PARSE_NOENT | XML_PARSE_DTDATTR | XML_PARSE_NOCDATA | XML_PARSE_NONET;

int safeOptions(int options) {
    return (options & ~(XML_PARSE_DTDLOAD | XML_PARSE_DTDVALID | XML_PARSE_XINCLUDE)) | XML_PARSE_NONET;
}

// What the transform running on this thread may read, and what it was told.
struct Policy {
    std::filesystem::path folder;  // the style sheet's folder, canonical
    bool allowNextLoad = false;    // the loader may open the one document being parsed now
    std::string errors;

    void report(std::string message) {
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
        if (!message.empty()) errors += message + "\n";
    }
};

thread_local Policy* t_policy = nullptr;
xmlExternalEntityLoader g_entityLoader = nullptr;
xsltDocLoaderFunc g_docLoader = nullptr;

std::string format(const char* message, va_list args) {
    char buffer[2048];
    std::vsnprintf(buffer, sizeof buffer, message, args);
    return buffer;
}

// libxslt's messages (style sheet errors, xsl:message) go to one handler for
// the whole process; a thread without a transform keeps the library's default.
void xsltMessage(void*, const char* message, ...) {
    va_list args;
    va_start(args, message);
    if (t_policy) {
        t_policy->report(format(message, args));
    } else {
        std::vfprintf(stderr, message, args);
    }
    va_end(args);
}

void parserMessage(void* context, xmlErrorPtr error) {
    auto* policy = static_cast<Policy*>(context);
    if (!error || !error->message) return;
    std::string where;
    if (error->file) where = std::string(error->file) + ":" + std::to_string(error->line) + ": ";
    policy->report(where + error->message);
}

void genericMessage(void* context, const char* message, ...) {
    va_list args;
    va_start(args, message);
    static_cast<Policy*>(context)->report(format(message, args));
    va_end(args);
}

// Only the document being parsed on purpose is opened; every other entity,
// DTD or XInclude a document asks for is refused.
xmlParserInputPtr entityLoader(const char* url, const char* id, xmlParserCtxtPtr context) {
    Policy* policy = t_policy;
    if (!policy) return g_entityLoader(url, id, context);
    if (policy->allowNextLoad) {
        policy->allowNextLoad = false;
        return g_entityLoader(url, id, context);
    }
    policy->report(std::string("refused to load external entity \"") + (url ? url : "") + "\"");
    return nullptr;
}

bool insideFolder(const std::filesystem::path& path, const std::filesystem::path& folder) {
    std::error_code ec;
    const auto canonical = std::filesystem::weakly_canonical(path, ec);
    if (ec || !canonical.is_absolute()) return false;
    const auto [f, p] = std::mismatch(folder.begin(), folder.end(), canonical.begin(), canonical.end());
    return f == folder.end() && p != canonical.end();
}

// A local file inside the style sheet's folder, whether the text is read as
// a plain path or as a URI (the loader tries both).
bool mayRead(const std::string& reference, const Policy& policy) {
    if (reference.find("://") != std::string::npos && reference.rfind("file://", 0) != 0) return false;
    std::unique_ptr<xmlURI, decltype(&xmlFreeURI)> uri(xmlParseURI(reference.c_str()), xmlFreeURI);
    if (uri) {
        const bool local = !uri->scheme || std::string(uri->scheme) == "file";
        const bool thisHost = !uri->server || !*uri->server || std::string(uri->server) == "localhost";
        if (!local || !thisHost || !uri->path || !insideFolder(uri->path, policy.folder)) return false;
    }
    return reference.rfind("file://", 0) == 0 || insideFolder(reference, policy.folder);
}

xmlDocPtr documentLoader(const xmlChar* uri, xmlDictPtr dict, int options, void* context, xsltLoadType type) {
    Policy* policy = t_policy;
    if (!policy) return g_docLoader(uri, dict, options, context, type);
    const std::string reference = uri ? reinterpret_cast<const char*>(uri) : "";
    if (!mayRead(reference, *policy)) {
        policy->report("refused to read \"" + reference + "\"");
        return nullptr;
    }
    policy->allowNextLoad = true;
    xmlDocPtr document = g_docLoader(uri, dict, safeOptions(options), context, type);
    policy->allowNextLoad = false;
    return document;
}

void setUpOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        // Both libraries create their global locks lazily; doing it here keeps
        // two first transforms on different threads from racing to make them.
        xsltInitGlobals();
        g_entityLoader = xmlGetExternalEntityLoader();
        xmlSetExternalEntityLoader(entityLoader);
        g_docLoader = xsltDocDefaultLoader;
        xsltSetLoaderFunc(documentLoader);
        xsltSetGenericErrorFunc(nullptr, xsltMessage);
        // Style sheets written for the Windows processor reach node-set() in its namespace.
        xsltRegisterExtModuleFunction(reinterpret_cast<const xmlChar*>("node-set"),
                                      reinterpret_cast<const xmlChar*>("urn:schemas-microsoft-com:xslt"),
                                      xsltFunctionNodeSet);
    });
}

// Routes this thread's parser messages into the policy while a transform runs.
class TransformScope {
public:
    explicit TransformScope(Policy& policy)
        : m_generic(xmlGenericError),
          m_genericContext(xmlGenericErrorContext),
          m_structured(xmlStructuredError),
          m_structuredContext(xmlStructuredErrorContext) {
        t_policy = &policy;
        xmlSetGenericErrorFunc(&policy, genericMessage);
        xmlSetStructuredErrorFunc(&policy, parserMessage);
    }
    ~TransformScope() {
        xmlSetStructuredErrorFunc(m_structuredContext, m_structured);
        xmlSetGenericErrorFunc(m_genericContext, m_generic);
        t_policy = nullptr;
    }
    TransformScope(const TransformScope&) = delete;
    TransformScope& operator=(const TransformScope&) = delete;

private:
    xmlGenericErrorFunc m_generic;
    void* m_genericContext;
    xmlStructuredErrorFunc m_structured;
    void* m_structuredContext;
};

using Document = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;
using Stylesheet = std::unique_ptr<xsltStylesheet, decltype(&xsltFreeStylesheet)>;
using Context = std::unique_ptr<xsltTransformContext, decltype(&xsltFreeTransformContext)>;
using Prefs = std::unique_ptr<xsltSecurityPrefs, decltype(&xsltFreeSecurityPrefs)>;

Document parseFile(const std::filesystem::path& file, Policy& policy) {
    policy.allowNextLoad = true;
    Document document(xmlReadFile(file.c_str(), nullptr, kParseOptions), xmlFreeDoc);
    policy.allowNextLoad = false;
    return document;
}

Stylesheet compile(const std::filesystem::path& file, Policy& policy) {
    Document document = parseFile(file, policy);
    if (!document) return Stylesheet(nullptr, xsltFreeStylesheet);
    Stylesheet stylesheet(xsltParseStylesheetDoc(document.get()), xsltFreeStylesheet);
    // The compiled style sheet owns its document from here on.
    if (stylesheet) document.release();
    return stylesheet;
}

Prefs lockedDown() {
    Prefs prefs(xsltNewSecurityPrefs(), xsltFreeSecurityPrefs);
    for (const auto what : {XSLT_SECPREF_READ_NETWORK, XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY,
                            XSLT_SECPREF_WRITE_NETWORK}) {
        xsltSetSecurityPrefs(prefs.get(), what, xsltSecurityForbid);
    }
    return prefs;
}

XsltResult run(const std::function<Document(Policy&)>& loadInput, const std::filesystem::path& stylesheetFile) {
    setUpOnce();
    // The libraries build some of their global tables on first use without a
    // lock, so two first transforms on different threads can each build one and
    // lose the other. Transforms are small and rare here: run one at a time.
    static std::mutex oneAtATime;
    std::lock_guard serialised(oneAtATime);
    Policy policy;
    std::error_code ec;
    policy.folder = std::filesystem::weakly_canonical(std::filesystem::absolute(stylesheetFile, ec), ec).parent_path();
    XsltResult result;
    TransformScope scope(policy);

    Document input = loadInput(policy);
    Stylesheet stylesheet = input ? compile(stylesheetFile, policy) : Stylesheet(nullptr, xsltFreeStylesheet);
    Context context(input && stylesheet ? xsltNewTransformContext(stylesheet.get(), input.get()) : nullptr,
                    xsltFreeTransformContext);
    Prefs prefs = lockedDown();
    if (!input) {
        result.status = XsltResult::Status::InputFailed;
    } else if (!stylesheet) {
        result.status = XsltResult::Status::StylesheetFailed;
    } else if (context && prefs && xsltSetCtxtSecurityPrefs(prefs.get(), context.get()) == 0) {
        xsltSetTransformErrorFunc(context.get(), nullptr, xsltMessage);
        Document output(
            xsltApplyStylesheetUser(stylesheet.get(), input.get(), nullptr, nullptr, nullptr, context.get()),
            xmlFreeDoc);
        const bool stopped = context->state == XSLT_STATE_ERROR || context->state == XSLT_STATE_STOPPED;
        xmlChar* text = nullptr;
        int length = 0;
        if (output && !stopped && xsltSaveResultToString(&text, &length, output.get(), stylesheet.get()) == 0) {
            result.status = XsltResult::Status::Ok;
            if (text) result.output.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
        }
        xmlFree(text);
    }
    result.errors = std::move(policy.errors);
    return result;
}

}  // namespace

XsltResult transformFile(const std::filesystem::path& xml, const std::filesystem::path& stylesheet) {
    return run([&](Policy& policy) { return parseFile(xml, policy); }, stylesheet);
}

XsltResult transformString(std::string_view xml, const std::filesystem::path& stylesheet) {
    return run(
        [&](Policy&) {
            return Document(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, kParseOptions),
                            xmlFreeDoc);
        },
        stylesheet);
}

}  // namespace halvex::platform
