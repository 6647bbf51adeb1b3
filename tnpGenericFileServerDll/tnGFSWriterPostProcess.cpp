#include "tnGFSWriterPlugin.h"

// The post-processing programs come with the external-program runner; until
// then a written file is handed on as it is.
tnResult tnGFSWriterPlugin::postProcess(SrvrParam&, IReaderClip*, const std::wstring&, tnResult writeResult) {
    return writeResult;
}
