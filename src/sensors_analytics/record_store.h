#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace sensors_analytics {

// Staged records, oldest first, at most `capacity` of them: adding to a full
// store drops the oldest. With a file path the store is loaded from that file
// and written back after every change (one record per line).
class RecordStore final
{
public:
    RecordStore(std::string filePath, std::size_t capacity);

    void add(std::string record);
    std::vector<std::string> oldest(std::size_t count) const;
    void removeOldest(std::size_t count);

    std::size_t size() const { return m_records.size(); }

private:
    void load();
    void save() const;

    std::deque<std::string> m_records;
    std::string m_filePath;
    std::size_t m_capacity = 1;
};

} // namespace sensors_analytics
