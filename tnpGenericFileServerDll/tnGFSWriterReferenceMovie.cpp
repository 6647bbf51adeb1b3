#include "tnGFSWriterPlugin.h"

// The reference-movie output comes with the reference-movie writer.
tnResult tnGFSWriterPlugin::writeReferenceMovie(compositionInfo&, SrvrParam&, IReaderClip*, bool) {
    return TN_E_NOTIMPL;
}
