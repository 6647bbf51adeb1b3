/*
 * Runs a transfer described by a job file inside this process. runJobFile parses the file into a
 * tnTransformXMLReader, binds it and passes it to runStandaloneJob, which initialises a
 * tnTransferServer and lets it transform source into destination. A failed step ends the sequence
 * with its result.
 */
#include "StandaloneJob.h"

#include "EngineTransfers.h"
#include "StandaloneProgress.h"
#include "TolvernLog.h"
#include "tnTransferCBStandalone.h"
#include "tnTransferServer.h"
#include "tnTransformXMLReader.h"

namespace {
constexpr const wchar_t* kJobModule = L"HalvexEngine";
}

tnResult runStandaloneJob(const tnTransformXMLReader& job) {
    TL_WriteLog(5, kJobModule, L"Starting Halvex Transfer Engine (Standalone)");
    // Declared before the server, so it is destroyed after it: the server is given a pointer to
    // this object.
    tnTransferCBStandalone sink;
    tnTransferServer server(makeEngineTransfers());
    server.setCallback(&sink);

    SrvrParam source = job.source();
    SrvrParam destination = job.destination();
    tnResult result = server.Init(destination.serverNameType.str(), static_cast<std::uint8_t>(TL_GetLogLevel()));
    if (tnFailed(result)) return result;
    result = server.Transform(job.movieType(), job.oldMovieId(), -1, job.newMovieId(), source, destination,
                              job.allowMixed());
    // Comes before the failure test so that the progress line is also closed, and later output
    // starts on a new line, when the transfer fails.
    StandaloneProgress::standardOutput().finish();
    if (tnFailed(result)) return result;

    // Every error since start-up counts, also one older than the last 50
    // errors and warnings the log client keeps.
    if (TL_GetErrorCount() > 0) result = TN_E_FAIL;
    TL_WriteLog(5, kJobModule, L"Halvex Engine finished.");
    return result;
}

tnResult runJobFile(const std::wstring& path) {
    tnTransformXMLReader job;
    tnResult result = job.parseFile(path);
    if (tnFailed(result)) {
        TL_WriteLog(3, kJobModule, L"Unable to read job file \"%s\" [0x%08x]", path,
                    static_cast<std::uint32_t>(result));
        return result;
    }
    result = job.bind();
    if (tnFailed(result)) return result;
    return runStandaloneJob(job);
}
