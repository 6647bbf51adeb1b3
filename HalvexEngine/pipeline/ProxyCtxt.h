#pragma once

#include <memory>

#include "UncompressedVideoFrame.h"

// One picture scaler (libswscale behind it), made by the first re-scaling of
// its user and kept for the pictures that follow; one thread uses it at a
// time. 8-bit "uyvy" pictures are scaled as they are; any other pair of
// layouts (v210, 16-bit "uyvy") goes through 10-bit samples, converted by the
// picture conversions' rules.
class ProxyCtxt {
public:
    // Which lines of the windows are scaled onto which.
    enum class Fields {
        Progressive,  // every line of the source window onto every line of the target
        FirstField,   // every second line from the source window's top onto every target line
        Both,         // each field of the source window onto the same field of the target
    };

    ProxyCtxt();
    virtual ~ProxyCtxt();
    ProxyCtxt(const ProxyCtxt&) = delete;
    ProxyCtxt& operator=(const ProxyCtxt&) = delete;

    // Scales the source window into the target window. Throws tnException
    // 0x80C0601B when no scaler can be made for the sizes, or when it does not
    // write the whole target window; 0x80E06007 for a layout it cannot read
    // or write.
    void scale(const UncompressedVideoFrame& source, const VideoRect& sourceRect, UncompressedVideoFrame& target,
               const VideoRect& targetRect, Fields fields);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
