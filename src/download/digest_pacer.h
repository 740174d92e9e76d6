#pragma once

#include <QtGlobal>

#include <chrono>
#include <deque>
#include <functional>

// The rule by which the network waits for a lagging digest. The digest reads
// the written bytes back behind the writer; a written piece goes back to the
// network side at once while the digest is within maxLag of the end of the
// file, and is held otherwise. Over a real network MD5 keeps pace and nothing
// waits; where the network outruns it, the check still ends moments after the
// last byte instead of the whole lag later. No piece is held longer than
// maxHold: the network would come near its stall stop, so holding is then off
// until the digest has caught up. Bytes a file kept from before never hold a
// piece back, so a resumed transfer does not wait for the digest of what it
// already had.
//
// Pure: it is handed the clock and keeps only figures, so its cases are run
// without timing. The owner keeps the held pieces in the same order.
class DigestPacer final
{
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    static constexpr qint64 kMaxLag = 32 * 1024 * 1024;
    static constexpr std::chrono::milliseconds kMaxHold{3000};

    explicit DigestPacer(Now now = &Clock::now, qint64 maxLag = kMaxLag, Clock::duration maxHold = kMaxHold);

    // The file holds `kept` bytes from before and the digest starts over from
    // its first byte. Every held piece may go.
    void restart(qint64 kept);
    // Where the digest stands: it has read the file up to `hashed`.
    void digestAt(qint64 hashed);
    // A piece that ends at byte `end` of the file is written. True when it
    // goes back at once, false when it is held.
    bool admit(qint64 end);
    // How many held pieces go back now, oldest first: those the digest has
    // come near enough, all of them when the oldest waited maxHold, and all
    // of them when `all` (the digest stopped or the file failed).
    int release(bool all = false);

    int held() const { return int(m_held.size()); }

private:
    bool lagsTooFar(qint64 upTo) const { return upTo - m_hashed > m_maxLag; }

    struct Held
    {
        qint64 end;
        Clock::time_point since;
    };

    Now m_now;
    qint64 m_maxLag;
    Clock::duration m_maxHold;
    qint64 m_kept = 0;
    qint64 m_hashed = 0;
    qint64 m_end = 0;
    bool m_holdingOff = false;
    std::deque<Held> m_held;
};
