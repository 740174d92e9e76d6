/*
 * Keeps staged records in a deque, oldest at the front, and mirrors them in a file when a path is
 * given. The constructor reads the file once; afterwards memory leads, and each change rewrites
 * the whole file. A record must not contain a line break, as it would be read back as two.
 */
#include "record_store.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <utility>

namespace sensors_analytics {

// A capacity of at least 1 keeps add and load from calling pop_front on an empty deque.
RecordStore::RecordStore(std::string filePath, std::size_t capacity)
    : m_filePath(std::move(filePath)), m_capacity(std::max<std::size_t>(capacity, 1))
{
    load();
}

void RecordStore::add(std::string record)
{
    while (m_records.size() >= m_capacity)
        m_records.pop_front();
    m_records.push_back(std::move(record));
    save();
}

std::vector<std::string> RecordStore::oldest(std::size_t count) const
{
    const auto end = m_records.begin() + static_cast<std::ptrdiff_t>(std::min(count, m_records.size()));
    return {m_records.begin(), end};
}

void RecordStore::removeOldest(std::size_t count)
{
    m_records.erase(m_records.begin(),
                    m_records.begin() + static_cast<std::ptrdiff_t>(std::min(count, m_records.size())));
    save();
}

void RecordStore::load()
{
    if (m_filePath.empty())
        return;
    std::ifstream in(m_filePath, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        // Keeps the newest records of a file that is too long: with capacity 3, five lines leave
        // the last three.
        if (m_records.size() >= m_capacity)
            m_records.pop_front();
        m_records.push_back(line);
    }
}

void RecordStore::save() const
{
    if (m_filePath.empty())
        return;
    // Written aside and renamed, so a crash never leaves half a file behind.
    const std::string temporary = m_filePath + ".tmp";
    {
        // The inner block closes the file before it is renamed.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        for (const std::string &record : m_records)
            out << record << '\n';
        // Flushing brings out write errors, such as a full disk, before the check; on failure the
        // previous file stays in place.
        out.flush();
        if (!out) {
            out.close();
            std::remove(temporary.c_str());
            return;
        }
    }
    std::rename(temporary.c_str(), m_filePath.c_str());
}

} // namespace sensors_analytics
