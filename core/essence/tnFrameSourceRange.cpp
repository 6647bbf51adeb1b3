/*
 * Keeps a per-thread stack of requests, linked through m_outer, and lets a read find the innermost
 * one through open(). Separately, it turns a borrowed descriptor into shared ranges, reusing the
 * last file while its identity matches. Requests and permits must end in reverse order of
 * creation.
 */
#include "tnFrameSourceRange.h"

namespace {

thread_local tnFrameRangeRequest* t_request = nullptr;

}  // namespace

tnFrameSourceFile::tnFrameSourceFile(halvex::platform::File file) : m_file(std::move(file)) {
    std::error_code error;
    m_identity = m_file.status(error);
}

tnFrameSourceFile::tnFrameSourceFile(halvex::platform::File file, const Identity& identity)
    : m_file(std::move(file)), m_identity(identity) {}

std::shared_ptr<const tnFrameSourceRange> tnFrameSourceFiles::range(int descriptor,
                                                                    const tnFrameSourceFile::Identity& identity,
                                                                    std::uint64_t offset, std::uint32_t length) {
    // A file held open cannot be replaced by another under its inode, so one
    // held with the same identity is the same file, as long as it was then.
    if (!m_last || m_last->identity() != identity) {
        // Wraps the caller's descriptor without owning it, so release() has to run whether or not
        // the duplicate succeeded.
        halvex::platform::File borrowed(descriptor);
        std::error_code error;
        halvex::platform::File own = borrowed.duplicate(error);
        borrowed.release();
        // Cleared before the check, so a failed duplicate leaves nothing cached and the next call
        // tries again; ranges already handed out keep the old file alive.
        m_last.reset();
        if (!own) return nullptr;
        m_last = std::make_shared<const tnFrameSourceFile>(std::move(own), identity);
    }
    return std::make_shared<const tnFrameSourceRange>(tnFrameSourceRange{m_last, offset, length});
}

tnFrameRangeRequest::tnFrameRangeRequest(const void* frameStart, std::uint32_t headBytes)
    : m_frameStart(frameStart), m_headBytes(headBytes), m_outer(t_request) {
    t_request = this;
}

tnFrameRangeRequest::~tnFrameRangeRequest() { t_request = m_outer; }

tnFrameRangeRequest::Permit::Permit() {
    if (!t_request) return;
    m_previous = t_request->m_permitted;
    t_request->m_permitted = true;
}

tnFrameRangeRequest::Permit::~Permit() {
    // Writes to whichever request is current now, so a permit must end under the request it began
    // under.
    if (t_request) t_request->m_permitted = m_previous;
}

tnFrameRangeRequest* tnFrameRangeRequest::open(const void* data) {
    tnFrameRangeRequest* request = t_request;
    if (!request || !request->m_permitted || request->m_named || data != request->m_frameStart) return nullptr;
    return request;
}
