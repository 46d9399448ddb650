/*
 * Writes and reads move one shared position over a byte vector; a write past the end grows it.
 */
#include "platform/core/MemoryStream.h"

#include <algorithm>
#include <cstring>

void TMemoryStream::Write(const void* buffer, std::int64_t count)
{
    if (count <= 0)
        return;
    // A position past the end leaves a gap, which resize fills with zeros.
    const auto end = static_cast<size_t>(m_position + count);
    if (end > m_data.size())
        m_data.resize(end);
    std::memcpy(m_data.data() + m_position, buffer, static_cast<size_t>(count));
    m_position += count;
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count)
{
    // With the position at or past the end, n is 0 and the position stays.
    const std::int64_t n = std::max<std::int64_t>(0, std::min(count, Size() - m_position));
    if (n > 0)
        std::memcpy(buffer, m_data.data() + m_position, static_cast<size_t>(n));
    m_position += n;
    return n;
}
