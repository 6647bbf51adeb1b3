#pragma once

#include "tnException.h"

namespace tnUtils {

// An optional value whose reads refuse to hand out something never set.
// Positions and lengths of the composition and audio-timeline code use it, so
// "not known yet" can never be mistaken for 0.
template <typename T>
class UtilValue {
public:
    UtilValue() = default;

    void set(const T& value) {
        m_value = value;
        m_set = true;
    }

    bool isSet() const { return m_set; }

    const T& get() const {
        throwIfUnset();
        return m_value;
    }

    void add(const T& amount) {
        throwIfUnset();
        m_value += amount;
    }

    void throwIfUnset() const {
        if (!m_set) {
            throwUnset();
        }
    }

private:
    // Handlers and logs of earlier releases recognise this failure by its file
    // and line 58; the line is fixed so it does not move with edits here.
    static constexpr int kUnsetLine = 58;

    [[noreturn]] static void throwUnset() {
        throw tnUnsetValueException(__FILE__, kUnsetLine, L"Value not set", TN_E_FAIL);
    }

    T m_value{};
    bool m_set = false;
};

}  // namespace tnUtils
