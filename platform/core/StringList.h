/*
 * Wraps a vector of strings with int-based count and index access.
 */
#pragma once

#include <string>
#include <vector>

// The platform's string list: an ordered list of byte strings.
class TStringList
{
public:
    virtual ~TStringList() = default;
    void Add(std::string s) { m_items.push_back(std::move(s)); }
    void Clear() { m_items.clear(); }
    int Count() const { return static_cast<int>(m_items.size()); }
    // at() checks the index: a negative int becomes a huge size_t, so it throws std::out_of_range
    // like one too large.
    const std::string& operator[](int i) const { return m_items.at(static_cast<size_t>(i)); }
    std::string& operator[](int i) { return m_items.at(static_cast<size_t>(i)); }
    const std::vector<std::string>& Items() const { return m_items; }

private:
    std::vector<std::string> m_items;
};
