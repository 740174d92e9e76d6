#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdint>

// MD5 (RFC 1321) for the digests of downloaded and staged installers. Qt's
// own copies every 64-byte block before hashing it and schedules its rounds
// no better than the textbook; this one hashes whole blocks where they lie
// in the caller's buffer and keeps each round's chain of dependent
// operations short, so that hashing keeps up with reading from the page
// cache. Same digests as QCryptographicHash::Md5.
class Md5 final
{
public:
    Md5() { reset(); }

    void reset();
    void addData(const char *data, qint64 size);
    void addData(const QByteArray &data) { addData(data.constData(), data.size()); }
    // The 16-byte digest of everything added since the last reset; adding
    // more afterwards goes on from there.
    QByteArray result() const;
    // The digest as 32 lower-case hexadecimal digits.
    QString hexResult() const;

private:
    std::uint32_t m_state[4];
    std::uint64_t m_length = 0;
    unsigned char m_pending[64];
};
