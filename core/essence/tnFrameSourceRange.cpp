#include "tnFrameSourceRange.h"

namespace {

thread_local tnFrameRangeRequest* t_request = nullptr;

}  // namespace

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
    if (t_request) t_request->m_permitted = m_previous;
}

tnFrameRangeRequest* tnFrameRangeRequest::open(const void* data) {
    tnFrameRangeRequest* request = t_request;
    if (!request || !request->m_permitted || request->m_named || data != request->m_frameStart) return nullptr;
    return request;
}
