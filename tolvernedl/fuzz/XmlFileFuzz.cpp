// Documents from outside read through the XML binding toolkit (a clip's
// metadata sidecar, a version 1.1 EDL) and marker lists from a composition:
// the reader answers one of its codes and never crashes, and what it kept
// writes a document that reads back. From the second writing on, the text no
// longer changes: the first may still lose what any XML reader normalises
// (a carriage return in a text, a line break in an attribute), nothing more.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "TolvernEDL.h"
#include "tnEDLWriter.h"
#include "userMetadataFile.h"

namespace {

tnResult readInto(userMetadataFile& file, const void* bytes, std::size_t size) { return file.parse(bytes, size); }

tnResult readInto(TolvernEDL& edl, const void* bytes, std::size_t size) {
    return edl.parseBytes(bytes, size, tnXmlFile::onStartElement, tnXmlFile::onEndElement, tnXmlFile::onCharacterData);
}

template <typename Document>
void writesWhatItRead(const std::uint8_t* bytes, std::size_t size) {
    Document first;
    const tnResult result = readInto(first, bytes, size);
    FUZZ_CHECK(result == 0 || result == tnXmlFile::kParseProblem || result == tnXmlFile::kNoElement);
    const std::string written = first.documentText();
    Document second;
    FUZZ_CHECK(readInto(second, written.data(), written.size()) == 0);
    const std::string rewritten = second.documentText();
    Document third;
    FUZZ_CHECK(readInto(third, rewritten.data(), rewritten.size()) == 0);
    FUZZ_CHECK(third.documentText() == rewritten);
}

bool sameMarkers(const std::deque<tnMarker>& a, const std::deque<tnMarker>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const tnMarker& x = a[i];
        const tnMarker& y = b[i];
        if (x.name != y.name || x.comment != y.comment || x.red != y.red || x.green != y.green || x.blue != y.blue ||
            x.position != y.position || x.duration != y.duration) {
            return false;
        }
    }
    return true;
}

const wchar_t* const kKinds[] = {L"TVELocators", L"tvedrmlocators", L"SpannedMarkers"};

// The markers and DRM events read come back from their fragments.
void importsWhatItWrote(std::uint8_t selector, const std::uint8_t* bytes, std::size_t size) {
    const auto rate = static_cast<EFrameRate>(1 + (selector / 9) % 8);
    const tnTimecode reference((selector / 72) * 54000u, rate);
    const int kind = (selector / 3) % 3;
    std::deque<tnMarker> lists[3];
    importMarkerList(kKinds[kind], halvex::fuzz::wideOf(bytes, size), reference, lists[0], lists[1], lists[2]);
    for (int other = 0; other < 3; ++other) FUZZ_CHECK(other == kind || lists[other].empty());
    if (kind == 2) return;
    const tnTimecode start(0, rate);
    const auto again = [&](const std::deque<tnMarker>& read) {
        std::ostringstream fragment;
        if (kind == 0) {
            writeMarkerFragment(read, fragment, rate);
        } else {
            writeDrmFragment(read, fragment, rate);
        }
        const std::wstring text =
            L"<TVELocatorItems>" + tnUtils::Strings::ToWide(fragment.str()) + L"</TVELocatorItems>";
        std::deque<tnMarker> back[3];
        importMarkerList(kKinds[kind], text, start, back[0], back[1], back[2]);
        return back[kind];
    };
    const std::deque<tnMarker> second = again(lists[kind]);
    FUZZ_CHECK(second.size() == lists[kind].size());
    FUZZ_CHECK(sameMarkers(again(second), second));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    switch (input.selector % 3) {
        case 0:
            writesWhatItRead<userMetadataFile>(input.data, input.size);
            break;
        case 1:
            writesWhatItRead<TolvernEDL>(input.data, input.size);
            break;
        default:
            importsWhatItWrote(input.selector, input.data, input.size);
            break;
    }
    return 0;
}
