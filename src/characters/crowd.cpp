#include "characters/crowd.h"

#include "characters/js_math.h"

#include <cmath>
#include <limits>

namespace kobalune::characters {

namespace {

/// How far beyond the radius the strip reaches, so that the rounding of the
/// exact distance (measured between centres) can never leave out a
/// character that lies exactly at the radius.
constexpr double StripSlack = 1;

bool finite_rect(const Rect& r)
{
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

} // namespace

void Crowd::begin()
{
    m_count = 0;
}

void Crowd::add(std::string_view id, int64_t slot, const Rect& rect, const std::vector<std::string>& tags)
{
    if (m_count == m_entries.size())
        m_entries.emplace_back();
    OtherCharacter& entry = m_entries[m_count];
    entry.id.assign(id);
    entry.slot = slot;
    entry.rect = rect;
    entry.tags = tags;
    ++m_count;
}

void Crowd::end()
{
    size_t n = m_count;
    m_keys.resize(n);
    double widest = 0;
    for (size_t i = 0; i < n; ++i) {
        const Rect& r = m_entries[i].rect;
        if (finite_rect(r)) {
            m_keys[i] = r.x;
            widest = js_max(widest, r.width);
        } else {
            m_keys[i] = std::numeric_limits<double>::infinity();
        }
    }
    m_widest = widest;
    if (m_by_x.size() != n) {
        m_by_x.resize(n);
        for (size_t i = 0; i < n; ++i)
            m_by_x[i] = i;
    }
    // The characters move a little each tick, so last tick's order is
    // nearly sorted: an insertion sort does it in about one pass.
    for (size_t i = 1; i < n; ++i) {
        size_t index = m_by_x[i];
        double key = m_keys[index];
        size_t j = i;
        while (j > 0 && m_keys[m_by_x[j - 1]] > key) {
            m_by_x[j] = m_by_x[j - 1];
            --j;
        }
        m_by_x[j] = index;
    }
}

Crowd::Lists& Crowd::lists_for(std::string_view id)
{
    auto it = m_lists.find(id);
    if (it == m_lists.end())
        it = m_lists.emplace(std::string(id), Lists {}).first;
    return it->second;
}

OtherList Crowd::others(std::string_view id)
{
    auto& list = lists_for(id).others;
    list.clear();
    for (size_t i = 0; i < m_count; ++i) {
        if (m_entries[i].id != id)
            list.push_back(&m_entries[i]);
    }
    return list;
}

OtherList Crowd::near(std::string_view id, const Rect& rect, double radius)
{
    if (radius == std::numeric_limits<double>::infinity())
        return others(id);
    auto& list = lists_for(id).near;
    list.clear();
    // Only a finite rectangle can lie a finite distance from another.
    if (!(radius >= 0) || !finite_rect(rect))
        return list;
    double left = rect.x - radius - StripSlack;
    double right = rect.x + rect.width + radius + StripSlack;
    double from = left - m_widest;
    // The first entry whose left edge is at or right of `from`.
    size_t lo = 0;
    size_t hi = m_count;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (m_keys[m_by_x[mid]] < from)
            lo = mid + 1;
        else
            hi = mid;
    }
    m_picked.clear();
    for (size_t p = lo; p < m_count; ++p) {
        size_t index = m_by_x[p];
        if (m_keys[index] > right)
            break;
        const OtherCharacter& entry = m_entries[index];
        if (entry.id == id || entry.rect.x + entry.rect.width < left)
            continue;
        // Kept in the stage's order: a meeting fires in the order the full
        // search would have met them.
        size_t j = m_picked.size();
        m_picked.push_back(index);
        while (j > 0 && m_picked[j - 1] > index) {
            m_picked[j] = m_picked[j - 1];
            --j;
        }
        m_picked[j] = index;
    }
    for (size_t index : m_picked)
        list.push_back(&m_entries[index]);
    return list;
}

void Crowd::forget(std::string_view id)
{
    if (auto it = m_lists.find(id); it != m_lists.end())
        m_lists.erase(it);
}

} // namespace kobalune::characters
