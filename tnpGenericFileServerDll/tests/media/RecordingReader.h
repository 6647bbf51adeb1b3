// The engine's reader as the writer's tests fake it: frames and audio from
// memory (FakeReaderClip), the progress messages kept.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "FakeReaderClip.h"

// The reader that also keeps the progress messages the writer sends.
class RecordingReader : public FakeReaderClip {
public:
    struct Message {
        std::int32_t type;
        std::wstring text;
        std::uint32_t value;
    };
    std::vector<Message> messages;
    // The answer to the cancellation poll (message 9).
    tnResult pollAnswer = 0;

    tnResult progressMessage(std::int32_t type, const std::wstring& text, std::uint32_t value, bool) override {
        messages.push_back({type, text, value});
        return type == IReaderProgress::kCancelPoll ? pollAnswer : 0;
    }
    // The engine hands samples over in the byte order the writer asks for.
    tnResult copyAudio(std::uint32_t frame, std::uint8_t* buffer, std::uint32_t& length) override {
        const tnResult result = FakeReaderClip::copyAudio(frame, buffer, length);
        if (audioByteOrder == 1 && audioLayout == kLayoutInterleaved) {
            for (std::uint32_t i = 0; i + 1 < length; i += 2) std::swap(buffer[i], buffer[i + 1]);
        }
        return result;
    }
    bool sent(std::int32_t type) const {
        for (const auto& m : messages) {
            if (m.type == type) return true;
        }
        return false;
    }
};
