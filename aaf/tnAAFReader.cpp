#include "tnAAFReader.h"

#include "tnAAFParserMobCrawler.h"

bool tnAAFReader::collectSourceClips(AxComponent& component, tnAAFSourceClipList& list) {
    tnAAFParserGetSourceClipsFromComponent collector(list);
    collector.processComponent(component);
    return !list.empty();
}

bool tnAAFReader::isFillOnly(AxComponent& component) {
    try {
        tnAAFSourceClipList clips;
        tnAAFParserGetSourceClipsFromComponent collector(clips);
        collector.processComponent(component);
        return clips.empty();
    } catch (const tnAAFSeqParseException& e) {
        e.logFillTestFailure();
        return false;
    }
}
