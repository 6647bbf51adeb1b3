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
    [[noreturn]] static void throwUnset() { throw tnUnsetValueException(); }

    T m_value{};
    bool m_set = false;
};

}  // namespace tnUtils
