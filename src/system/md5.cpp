/*
 * Computes MD5 step by step over data that arrives in pieces of any size. addData() passes whole
 * 64-byte blocks to hashBlocks() and keeps the remainder in m_pending; m_length counts all bytes
 * so far, so m_length % 64 is also the number of bytes waiting there. result() pads and finishes a
 * copy, and hexResult() only rewrites its bytes as text. The step functions are the four round
 * types that hashBlocks() runs, sixteen steps each.
 */
#include "md5.h"

#include <QString>
#include <QtEndian>

#include <cstring>

namespace {

using u32 = std::uint32_t;

// s must lie between 1 and 31, because a shift by 0 would make the right shift 32 bits wide, which
// is undefined. The steps use 4 to 23.
inline u32 rotateLeft(u32 v, int s)
{
    return (v << s) | (v >> (32 - s));
}

// Each step adds the message word and constant first: they do not depend on
// the step before, so only the round function, the rotation and the last
// addition wait for it. G's two terms never share a bit, so the one that
// does not involve b is added early as well.
inline void stepF(u32 &a, u32 b, u32 c, u32 d, u32 xk, int s)
{
    a += xk;
    // Picks c where a bit of b is 1 and d where it is 0, without needing a separate ~b: for b=1,
    // c=0, d=1 it gives 1 ^ (1 & 1) = 0, which is c.
    a += d ^ (b & (c ^ d));
    a = rotateLeft(a, s) + b;
}

inline void stepG(u32 &a, u32 b, u32 c, u32 d, u32 xk, int s)
{
    a += xk;
    // Here d selects: its 1 bits take b, its 0 bits take c. Adding the halves equals OR, since no
    // bit position can carry.
    a += c & ~d;
    a += b & d;
    a = rotateLeft(a, s) + b;
}

inline void stepH(u32 &a, u32 b, u32 c, u32 d, u32 xk, int s)
{
    a += xk;
    // b is the result of the step before, so bracketing c ^ d lets that part be computed without
    // waiting for it.
    a += b ^ (c ^ d);
    a = rotateLeft(a, s) + b;
}

inline void stepI(u32 &a, u32 b, u32 c, u32 d, u32 xk, int s)
{
    a += xk;
    a += c ^ (b | ~d);
    a = rotateLeft(a, s) + b;
}

// Hashes count whole 64-byte blocks from data, wherever it lies in memory.
void hashBlocks(u32 state[4], const unsigned char *data, size_t count)
{
    // The state is worked on in locals and written back once after the last block; a count of 0
    // leaves it as it was.
    u32 a = state[0];
    u32 b = state[1];
    u32 c = state[2];
    u32 d = state[3];
    for (; count > 0; --count, data += 64) {
        u32 x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = qFromLittleEndian<u32>(data + 4 * i);
        // The values from before the block are added back after the 64 steps.
        const u32 a0 = a, b0 = b, c0 = c, d0 = d;

        // Each step changes its first argument, which the next step receives as b. The names
        // therefore move round by one place and line up again after four steps. This round takes
        // the words in order, 0 to 15.
        stepF(a, b, c, d, x[0] + 0xd76aa478u, 7);
        stepF(d, a, b, c, x[1] + 0xe8c7b756u, 12);
        stepF(c, d, a, b, x[2] + 0x242070dbu, 17);
        stepF(b, c, d, a, x[3] + 0xc1bdceeeu, 22);
        stepF(a, b, c, d, x[4] + 0xf57c0fafu, 7);
        stepF(d, a, b, c, x[5] + 0x4787c62au, 12);
        stepF(c, d, a, b, x[6] + 0xa8304613u, 17);
        stepF(b, c, d, a, x[7] + 0xfd469501u, 22);
        stepF(a, b, c, d, x[8] + 0x698098d8u, 7);
        stepF(d, a, b, c, x[9] + 0x8b44f7afu, 12);
        stepF(c, d, a, b, x[10] + 0xffff5bb1u, 17);
        stepF(b, c, d, a, x[11] + 0x895cd7beu, 22);
        stepF(a, b, c, d, x[12] + 0x6b901122u, 7);
        stepF(d, a, b, c, x[13] + 0xfd987193u, 12);
        stepF(c, d, a, b, x[14] + 0xa679438eu, 17);
        stepF(b, c, d, a, x[15] + 0x49b40821u, 22);

        // Word index starts at 1 and grows by 5 modulo 16: 1, 6, 11, 0, 5 and so on.
        stepG(a, b, c, d, x[1] + 0xf61e2562u, 5);
        stepG(d, a, b, c, x[6] + 0xc040b340u, 9);
        stepG(c, d, a, b, x[11] + 0x265e5a51u, 14);
        stepG(b, c, d, a, x[0] + 0xe9b6c7aau, 20);
        stepG(a, b, c, d, x[5] + 0xd62f105du, 5);
        stepG(d, a, b, c, x[10] + 0x02441453u, 9);
        stepG(c, d, a, b, x[15] + 0xd8a1e681u, 14);
        stepG(b, c, d, a, x[4] + 0xe7d3fbc8u, 20);
        stepG(a, b, c, d, x[9] + 0x21e1cde6u, 5);
        stepG(d, a, b, c, x[14] + 0xc33707d6u, 9);
        stepG(c, d, a, b, x[3] + 0xf4d50d87u, 14);
        stepG(b, c, d, a, x[8] + 0x455a14edu, 20);
        stepG(a, b, c, d, x[13] + 0xa9e3e905u, 5);
        stepG(d, a, b, c, x[2] + 0xfcefa3f8u, 9);
        stepG(c, d, a, b, x[7] + 0x676f02d9u, 14);
        stepG(b, c, d, a, x[12] + 0x8d2a4c8au, 20);

        // Word index starts at 5 and grows by 3 modulo 16.
        stepH(a, b, c, d, x[5] + 0xfffa3942u, 4);
        stepH(d, a, b, c, x[8] + 0x8771f681u, 11);
        stepH(c, d, a, b, x[11] + 0x6d9d6122u, 16);
        stepH(b, c, d, a, x[14] + 0xfde5380cu, 23);
        stepH(a, b, c, d, x[1] + 0xa4beea44u, 4);
        stepH(d, a, b, c, x[4] + 0x4bdecfa9u, 11);
        stepH(c, d, a, b, x[7] + 0xf6bb4b60u, 16);
        stepH(b, c, d, a, x[10] + 0xbebfbc70u, 23);
        stepH(a, b, c, d, x[13] + 0x289b7ec6u, 4);
        stepH(d, a, b, c, x[0] + 0xeaa127fau, 11);
        stepH(c, d, a, b, x[3] + 0xd4ef3085u, 16);
        stepH(b, c, d, a, x[6] + 0x04881d05u, 23);
        stepH(a, b, c, d, x[9] + 0xd9d4d039u, 4);
        stepH(d, a, b, c, x[12] + 0xe6db99e5u, 11);
        stepH(c, d, a, b, x[15] + 0x1fa27cf8u, 16);
        stepH(b, c, d, a, x[2] + 0xc4ac5665u, 23);

        // Word index starts at 0 and grows by 7 modulo 16.
        stepI(a, b, c, d, x[0] + 0xf4292244u, 6);
        stepI(d, a, b, c, x[7] + 0x432aff97u, 10);
        stepI(c, d, a, b, x[14] + 0xab9423a7u, 15);
        stepI(b, c, d, a, x[5] + 0xfc93a039u, 21);
        stepI(a, b, c, d, x[12] + 0x655b59c3u, 6);
        stepI(d, a, b, c, x[3] + 0x8f0ccc92u, 10);
        stepI(c, d, a, b, x[10] + 0xffeff47du, 15);
        stepI(b, c, d, a, x[1] + 0x85845dd1u, 21);
        stepI(a, b, c, d, x[8] + 0x6fa87e4fu, 6);
        stepI(d, a, b, c, x[15] + 0xfe2ce6e0u, 10);
        stepI(c, d, a, b, x[6] + 0xa3014314u, 15);
        stepI(b, c, d, a, x[13] + 0x4e0811a1u, 21);
        stepI(a, b, c, d, x[4] + 0xf7537e82u, 6);
        stepI(d, a, b, c, x[11] + 0xbd3af235u, 10);
        stepI(c, d, a, b, x[2] + 0x2ad7d2bbu, 15);
        stepI(b, c, d, a, x[9] + 0xeb86d391u, 21);

        // Sums wrap at 32 bits, as MD5 requires, and become the starting values of the next block.
        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

} // namespace

void Md5::reset()
{
    m_state[0] = 0x67452301u;
    m_state[1] = 0xefcdab89u;
    m_state[2] = 0x98badcfeu;
    m_state[3] = 0x10325476u;
    // Zero length also marks m_pending as empty, so its old bytes need no clearing.
    m_length = 0;
}

void Md5::addData(const char *data, qint64 size)
{
    if (size <= 0)
        return;
    auto *in = reinterpret_cast<const unsigned char *>(data);
    auto left = static_cast<size_t>(size);
    // Taken before m_length grows, as it must describe the bytes already waiting. Example: 100
    // bytes, then 50, finds 36 held, takes 28 to fill the block and leaves 22 pending; 150 % 64 is
    // 22 too.
    const size_t held = m_length % 64;
    m_length += left;
    if (held > 0) {
        const size_t take = qMin(left, 64 - held);
        std::memcpy(m_pending + held, in, take);
        in += take;
        left -= take;
        // Still short of a block: the new bytes are stored, and hashing now would take in stale
        // ones.
        if (held + take < 64)
            return;
        hashBlocks(m_state, m_pending, 1);
    }
    hashBlocks(m_state, in, left / 64);
    std::memcpy(m_pending, in + (left - left % 64), left % 64);
}

QByteArray Md5::result() const
{
    // The padding goes through a copy, so that the caller may keep adding.
    Md5 last = *this;
    // The length field counts the message alone, so it is fixed before the padding is added.
    const std::uint64_t bits = m_length * 8;
    unsigned char tail[72] = {0x80};
    const size_t held = m_length % 64;
    // Padding, including its 0x80 byte, brings the length to 56 modulo 64 and leaves 8 bytes for
    // the bit count. With 55 held it is 1 byte; with 56 held no room is left, so it is 64, and 64
    // + 8 is the size of tail.
    const size_t padding = held < 56 ? 56 - held : 120 - held;
    qToLittleEndian<std::uint64_t>(bits, tail + padding);
    // This ends exactly on a block boundary, so last.m_state then covers everything.
    last.addData(reinterpret_cast<const char *>(tail), qint64(padding + 8));

    QByteArray digest(16, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i)
        qToLittleEndian<u32>(last.m_state[i], digest.data() + 4 * i);
    return digest;
}

QString Md5::hexResult() const
{
    return QString::fromLatin1(result().toHex());
}
