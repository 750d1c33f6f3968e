#pragma once

// The characters of one stage as the others see them during a tick: who is
// there, and who is near whom. Every character asks on every tick, so the
// entries and the lists handed out are kept from tick to tick and filled in
// place, and the search for neighbours looks only along a strip of the stage
// sorted by x instead of at every pair.

#include "characters/world.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kobalune::characters {

class Crowd {
public:
    /// Starts a new picture of the stage; add() each character in turn, then end().
    void begin();
    /// A character, with a slot no other character has had on this stage (see OtherCharacter).
    void add(std::string_view id, int64_t slot, const Rect& rect, const std::vector<std::string>& tags);
    void end();

    // The lists handed out hold until the next begin().

    /// Every character but the one asking, in the stage's order.
    OtherList others(std::string_view id);
    /// The characters but the one asking that may lie within radius of
    /// rect, in the stage's order: every one whose distance is at most the
    /// radius is there, and a few a little further may be; the caller
    /// measures each.
    OtherList near(std::string_view id, const Rect& rect, double radius);
    /// Drops the lists kept for a character that left the stage.
    void forget(std::string_view id);

private:
    struct Lists {
        std::vector<const OtherCharacter*> others;
        std::vector<const OtherCharacter*> near;
    };
    Lists& lists_for(std::string_view id);

    /// The entries, in the stage's order; those past m_count are kept for reuse.
    std::vector<OtherCharacter> m_entries;
    size_t m_count { 0 };
    /// The entries' indexes by left edge; an entry with a non-finite rectangle sorts last and is never near.
    std::vector<size_t> m_by_x;
    std::vector<double> m_keys;
    double m_widest { 0 };
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view> {}(text); }
    };
    std::unordered_map<std::string, Lists, TextHash, std::equal_to<>> m_lists;
    std::vector<size_t> m_picked;
};

} // namespace kobalune::characters
