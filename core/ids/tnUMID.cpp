/*
 * Makes and hashes SMPTE and UUID-based identifiers, formats 16-byte values as text and adds the
 * lookups of the UMID and key maps. A UMID is hashed on demand by one MD5 compression folded to 32
 * bits, while the 16-byte types hash through tnUL as soon as they get a value. The maps find an
 * entry by that hash and settle collisions with words(), so value and hash have to change
 * together.
 */
#include "tnUMID.h"

#include <cwchar>

#include "tnException.h"
#include "tnFixedWrites.h"
#include "tnUL.h"

namespace {

// r has to stay between 1 and 31, since a shift by 32 is undefined; the callers here pass 4 to 24.
std::uint32_t rotl(std::uint32_t x, unsigned r) { return x << r | x >> (32 - r); }

// MD5's compression function (RFC 1321) over one block, with its initial state.
std::array<std::uint32_t, 4> md5Compress(const std::array<std::uint32_t, 16>& block) {
    static constexpr std::uint32_t kK[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    // One row per round of 16 steps, its four shifts used in turn: step 17 takes row 1, column 1,
    // a rotation by 9.
    static constexpr unsigned kR[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
    const std::uint32_t a0 = 0x67452301, b0 = 0xefcdab89, c0 = 0x98badcfe, d0 = 0x10325476;
    std::uint32_t a = a0, b = b0, c = c0, d = d0;
    for (unsigned i = 0; i < 64; ++i) {
        std::uint32_t f;
        unsigned g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // Later rounds read the 16 words in another order: step 16 reads word 81 % 16 = 1,
            // step 17 word 86 % 16 = 6.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const std::uint32_t rotated = rotl(a + f + kK[i] + block[g], kR[i / 16][i % 4]);
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    }
    return {a + a0, b + b0, c + c0, d + d0};
}

// Built byte by byte, so the result does not depend on the host's byte order: 01 02 03 04 gives
// 0x04030201.
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace

// ---- tnUMID ----------------------------------------------------------------

void tnUMID::generate(std::uint8_t materialType) {
    static constexpr std::uint8_t kLabel[10] = {0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x01};
    Value value{};
    std::copy(std::begin(kLabel), std::end(kLabel), value.begin());
    value[10] = materialType;
    value[11] = 0x23;
    value[12] = 0x13;
    tn::freshIdentifier(value.data() + 16);
    m_value = value;
    m_hash = 0;
}

std::array<std::uint32_t, 8> tnUMID::words() const {
    std::array<std::uint32_t, 8> out{};
    for (std::size_t i = 0; i < 8; ++i) out[i] = le32(m_value.data() + 4 * i);
    return out;
}

std::uint32_t tnUMID::hash() {
    // 0 stands for not computed yet; a value that really hashes to 0 is computed again on each
    // call, with the same result.
    if (m_hash != 0) return m_hash;
    std::array<std::uint32_t, 16> block{};
    const auto w = words();
    // The value fills the first eight words and the rest stay zero. No MD5 padding or length is
    // added, so this is not the MD5 digest of the 32 bytes.
    std::copy(w.begin(), w.end(), block.begin());
    const auto state = md5Compress(block);
    m_hash = state[0] ^ rotl(state[1], 8) ^ rotl(state[2], 16) ^ rotl(state[3], 24);
    return m_hash;
}

// ---- tnUID ------------------------------------------------------------------

tnUID::tnUID(const Value& value) : m_value(value), m_hash(tnUL::hash(value.data())) {}

void tnUID::generate(const void* owner) {
    tn::freshIdentifier(m_value.data());
    // hash() only returns the stored number, so it has to follow the new bytes here.
    m_hash = tnUL::hash(m_value.data());
    m_owner = owner;
}

void tnUID::dump(std::FILE* file) const {
    if (!file) return;
    const auto& v = m_value;
    std::fprintf(file, "%02x%02x%02x%02x.%02x%02x%02x%02x.%02x%02x%02x%02x.%02x%02x%02x%02x\n", v[0], v[1], v[2], v[3],
                 v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15]);
}

// ---- tnKlvKey ---------------------------------------------------------------

tnKlvKey::tnKlvKey(const Value& value) : m_value(value), m_hash(tnUL::hash(value.data())) {}

std::array<std::uint32_t, 4> tnKlvKey::words() const {
    std::array<std::uint32_t, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) out[i] = le32(m_value.data() + 4 * i);
    return out;
}

std::wstring guidText(const std::uint8_t* v) {
    // 32 digits, 4 hyphens and the closing null make 37.
    wchar_t text[37];
    std::swprintf(text, 37, L"%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", v[0], v[1], v[2],
                  v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15]);
    return text;
}

// ---- maps -----------------------------------------------------------------------

tnUMID* tnUMIDMap::findEqual(tnUMID* umid) const {
    // The copy takes over the value alone, so the lookup uses a hash computed afresh. storedEqual
    // returns a map entry or null, so the local never escapes.
    tnUMID copy(umid->value());
    tnUMID* stored = storedEqual(&copy);
    return stored ? stored : umid;
}

tnKlvKey* tnKlvKeyMap::findEqual(tnKlvKey* key) const {
    if (empty()) TN_THROW(tnException, L"empty pool", TN_E_ASSERTION);
    // The qualified name picks the base version; unqualified, the call would recurse.
    return tnInternMap<tnKlvKey>::findEqual(key);
}
