#pragma once

// The characters of one stage ticked together, as the stage page ticks them:
// every character moves in the stage's order against one picture of the
// crowd, taken when the first of them looks during the tick, and one that
// moved is kept inside the stage.

#include "characters/character_runtime.h"
#include "characters/crowd.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kobalune::characters {

class Cast {
public:
    /// `world` answers for all but the others; it must outlive the cast.
    explicit Cast(RuntimeEnv& world);
    ~Cast();
    Cast(const Cast&) = delete;
    Cast& operator=(const Cast&) = delete;

    /// A character at the end of the stage's order, with the next slot
    /// never given before. `tags`: what the others see it as (the
    /// definition's tags and the picture's slug). A character of an id
    /// already on the stage replaces it.
    CharacterRuntime& add(std::string id, std::shared_ptr<const CharacterDef> def, std::vector<std::string> tags, const RuntimeOptions& options);
    /// Takes a character off the stage; false when there is none of that id.
    bool remove(std::string_view id);
    /// Whether the characters see each other at all.
    void set_interactions(bool on) { m_interactions = on; }

    size_t size() const { return m_members.size(); }
    const std::string& id(size_t index) const;
    CharacterRuntime& runtime(size_t index);

    /// Advances every character by dt ms; true when any moved or changed state.
    bool step(double dt);
    /// Advances the characters `may_move` lets move (by their index; one it
    /// holds back stands, as a paused character does); true when any of
    /// them moved or changed state.
    bool step(double dt, const std::function<bool(size_t index)>& may_move);

private:
    class MemberEnv;
    struct Member;

    Crowd& current();
    OtherList others(const std::string& id);
    OtherList near(const std::string& id, const Rect& rect, double radius);

    RuntimeEnv& m_world;
    std::vector<std::unique_ptr<Member>> m_members;
    Crowd m_crowd;
    bool m_crowd_stale { true };
    bool m_interactions { true };
    int64_t m_next_slot { 0 };
};

} // namespace kobalune::characters
