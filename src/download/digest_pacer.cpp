/*
 * Decides from the gap between a piece's end and the digest whether the piece is held, and queues
 * the end and start time of each held one.
 */
#include "digest_pacer.h"

DigestPacer::DigestPacer(Now now, qint64 maxLag, Clock::duration maxHold)
    : m_now(std::move(now)), m_maxLag(maxLag), m_maxHold(maxHold)
{
}

void DigestPacer::restart(qint64 kept)
{
    m_kept = kept;
    m_end = kept;
    m_hashed = 0;
}

void DigestPacer::digestAt(qint64 hashed)
{
    m_hashed = hashed;
}

bool DigestPacer::admit(qint64 end)
{
    m_end = end;
    // With a lag of 32 MiB allowed and the digest at 10 MiB, a piece ending at 42 MiB passes and
    // one ending a byte later is held.
    if (m_holdingOff || m_hashed < m_kept || !lagsTooFar(end))
        return true;
    m_held.push_back({end, m_now()});
    return false;
}

int DigestPacer::release(bool all)
{
    if (!lagsTooFar(m_end))
        m_holdingOff = false;
    // The front piece has waited longest, so testing it alone covers the whole queue.
    if (!m_held.empty() && m_now() - m_held.front().since >= m_maxHold) {
        m_holdingOff = true;
        all = true;
    }
    int n = 0;
    while (!m_held.empty() && (all || !lagsTooFar(m_held.front().end))) {
        m_held.pop_front();
        ++n;
    }
    return n;
}
