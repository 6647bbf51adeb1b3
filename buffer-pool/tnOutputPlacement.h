#pragma once

#include "tnExport.h"

// Where the essence files a process creates are written while they are
// written. By default under a temporary name beside their own, renamed into
// place when closed, so a write cut short (a failure, a kill) never leaves a
// file under the name that could pass for the whole one. While an in-place
// hold lives (a transfer whose source still grows, so its destination is
// used while it grows too), files are created under their own names.
//
// It lives in this shared library so that the engine, which knows what its
// source does, and the plug-in whose writer creates the files see one
// setting.
class TN_EXPORT tnOutputPlacement {
public:
    // True while any in-place hold lives.
    static bool inPlace();

    class TN_EXPORT InPlace {
    public:
        InPlace();
        ~InPlace();
        InPlace(const InPlace&) = delete;
        InPlace& operator=(const InPlace&) = delete;
    };
};
