#pragma once

#include <cstdint>
#include <vector>

// A growable byte stream with a current position, as the socket's buffers use it.
class TMemoryStream
{
public:
    std::int64_t Size() const { return static_cast<std::int64_t>(m_data.size()); }
    std::int64_t Position() const { return m_position; }
    void SetPosition(std::int64_t p) { m_position = p < 0 ? 0 : p; }
    void Clear()
    {
        m_data.clear();
        m_position = 0;
    }
    // Writes at the position, growing the stream as needed; the position moves past the bytes.
    void Write(const void* buffer, std::int64_t count);
    // Reads up to count bytes from the position; returns how many were read.
    std::int64_t Read(void* buffer, std::int64_t count);
    const char* Memory() const { return m_data.data(); }
    char* Memory() { return m_data.data(); }
    void swap(TMemoryStream& other) noexcept
    {
        m_data.swap(other.m_data);
        std::swap(m_position, other.m_position);
    }

private:
    std::vector<char> m_data;
    std::int64_t m_position = 0;
};
