/*
 * Builds SMPTE labels, hashes their 16 bytes and lets set items refer to them. The constructors
 * and the assignment here compute the hash afresh from the bytes. The dictionary flag is set by
 * the constructors that take a kind and is dropped by copying; tnULRef reads that flag to decide
 * whether to point at a label or to own a copy of it.
 */
#include "tnUL.h"

#include <algorithm>
#include <bit>

namespace {

using Word = std::uint32_t;

Word stepF(Word x, Word y, Word z) { return (x & y) | (~x & z); }
Word stepG(Word x, Word y, Word z) { return (x & z) | (y & ~z); }
Word stepH(Word x, Word y, Word z) { return x ^ y ^ z; }
Word stepI(Word x, Word y, Word z) { return y ^ (x | ~z); }

// The state registers in MD5's order; a step that updates one register mixes
// in the three that follow it.
enum Register { A = 0, B = 1, C = 2, D = 3 };

struct HashStep {
    Word (*function)(Word, Word, Word);
    Register updates;
    int word;
    Word constant;  // MD5's constant of the step number
    int rotation;
};

// MD5 steps 1-4, 17, 20, 27, 30, 37, 42, 43, 48, 49, 54 and 56, in order.
constexpr HashStep kSteps[] = {
    {stepF, A, 0, 0xd76aa478, 7},  {stepF, D, 1, 0xe8c7b756, 12}, {stepF, C, 2, 0x242070db, 17},
    {stepF, B, 3, 0xc1bdceee, 22}, {stepG, A, 1, 0xf61e2562, 5},  {stepG, B, 0, 0xe9b6c7aa, 20},
    {stepG, C, 3, 0xf4d50d87, 14}, {stepG, D, 2, 0xfcefa3f8, 9},  {stepH, A, 1, 0xa4beea44, 4},
    {stepH, D, 0, 0xeaa127fa, 11}, {stepH, C, 3, 0xd4ef3085, 16}, {stepH, B, 2, 0xc4ac5665, 23},
    {stepI, A, 0, 0xf4292244, 6},  {stepI, D, 3, 0x8f0ccc92, 10}, {stepI, B, 1, 0x85845dd1, 21},
};
// Step 63 only contributes its sum to the hash.
constexpr HashStep kLastStep{stepI, C, 2, 0x2ad7d2bb, 15};

// Returns the rotated sum without adding the next register, so that hash() can store it for an
// ordinary step and fold it straight into the result for the last. The indices wrap: a step that
// updates D (3) reads A, B and C.
Word mixed(const std::array<Word, 4>& state, const HashStep& step, const std::array<Word, 4>& words) {
    const int r = step.updates;
    const Word f = step.function(state[(r + 1) % 4], state[(r + 2) % 4], state[(r + 3) % 4]);
    return std::rotl(state[r] + f + words[step.word] + step.constant, step.rotation);
}

tnUL::Bytes withPrefix(const tnUL::Tail& tail) {
    tnUL::Bytes bytes{};
    std::copy(tnUL::kSmptePrefix.begin(), tnUL::kSmptePrefix.end(), bytes.begin());
    std::copy(tail.begin(), tail.end(), bytes.begin() + tnUL::kSmptePrefix.size());
    return bytes;
}

}  // namespace

std::uint32_t tnUL::hash(const Bytes& bytes) {
    std::array<Word, 4> words{};
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The lowest byte comes first whatever the machine's own order, so 06 0E 2B 34 becomes
        // 0x342B0E06.
        words[i] = Word{bytes[4 * i]} | Word{bytes[4 * i + 1]} << 8 | Word{bytes[4 * i + 2]} << 16 |
                   Word{bytes[4 * i + 3]} << 24;
    }
    std::array<Word, 4> state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (const HashStep& step : kSteps) {
        const int r = step.updates;
        state[r] = state[(r + 1) % 4] + mixed(state, step, words);
    }
    // Step 63 would set C to D plus its mixed sum, so this equals A + B + C + D after that step,
    // modulo 2^32; one D belongs to C, the other is D itself.
    return state[A] + state[B] + mixed(state, kLastStep, words) + 2 * state[D];
}

tnUL::tnUL(const Bytes& bytes) : m_Bytes(bytes), m_Hash(hash(bytes)) {}

tnUL::tnUL(std::int16_t kind, const Tail& tail, const std::wstring& name) : tnUL(kind, withPrefix(tail), name) {}

tnUL::tnUL(std::int16_t kind, const Bytes& bytes, const std::wstring& name)
    : m_Bytes(bytes), m_Name(name), m_Dictionary(1), m_Hash(hash(bytes)), m_Kind(kind) {}

tnUL::tnUL(const tnUL& other)
    : m_Bytes(other.m_Bytes), m_Name(other.m_Name), m_Hash(hash(other.m_Bytes)), m_Kind(other.m_Kind) {}

tnUL& tnUL::operator=(const tnUL& other) {
    m_Bytes = other.m_Bytes;
    m_Name = other.m_Name;
    // The target becomes a plain value even if it was a dictionary entry before.
    m_Dictionary = 0;
    m_Hash = hash(m_Bytes);
    m_Kind = other.m_Kind;
    return *this;
}

tnULRef::tnULRef(const tnUL& label) { assign(label); }

tnULRef::tnULRef(const tnULRef& other) { *this = other; }

tnULRef& tnULRef::operator=(const tnULRef& other) {
    if (this == &other) return *this;
    assign(other.label());
    // assign() has just taken the tail from the label's own bytes, so the other reference's tail
    // has to be copied after it.
    m_Tail = other.m_Tail;
    return *this;
}

void tnULRef::assign(const tnUL& label) {
    // Read before anything is released: the label may be the one held.
    std::copy(label.bytes().begin() + 12, label.bytes().end(), m_Tail.begin());
    if (label.isDictionaryEntry()) {
        m_Shared = &label;
        // An owned label is built from bytes alone and so is never a dictionary entry; releasing
        // it cannot free the label just shared.
        m_Owned.reset();
    } else {
        // The new label is complete before the old one is released, so the label passed in may be
        // the one owned.
        m_Owned = std::make_unique<tnUL>(label.bytes());
        m_Shared = nullptr;
    }
}

tnUL::Bytes tnULRef::bytes() const {
    tnUL::Bytes bytes = label().bytes();
    std::copy(m_Tail.begin(), m_Tail.end(), bytes.begin() + 12);
    return bytes;
}
