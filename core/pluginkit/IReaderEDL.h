#pragma once

class IReaderProgress;

// The engine's reader of a whole EDL as a sequence writer sees it when it
// writes the composition reference file: the EDL's report channel. (The
// list's own values join it with the writers that read them.)
class IReaderEDL {
public:
    virtual ~IReaderEDL() = default;

    virtual IReaderProgress& progress() = 0;
};
