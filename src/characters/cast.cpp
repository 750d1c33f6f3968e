/*
 * Keeps a stage's characters in order, gives each its own view of the world and ticks them. The
 * clock, bounds, cursor, battery and randomness pass straight through a MemberEnv to the cast's
 * world, while questions about the others come back to the cast, which answers from its crowd.
 * That crowd is filled lazily: adding, removing and stepping mark it stale, and the next look
 * through current() refills it from the members' rectangles.
 */
#include "characters/cast.h"

#include "characters/js_math.h"

#include <cassert>

namespace kobalune::characters {

/// A character's view of the world: the cast's world, and the others as the cast sees them.
class Cast::MemberEnv final : public RuntimeEnv {
public:
    MemberEnv(Cast& cast, const std::string& id)
        : m_cast(cast)
        , m_id(id)
    {
    }

    double now() override { return m_cast.m_world.now(); }
    Rect bounds() override { return m_cast.m_world.bounds(); }
    std::optional<Point> cursor() override { return m_cast.m_world.cursor(); }
    double user_idle_ms() override { return m_cast.m_world.user_idle_ms(); }
    std::optional<double> battery_percent() override { return m_cast.m_world.battery_percent(); }
    double random() override { return m_cast.m_world.random(); }
    std::span<const WalkPlatform> platforms() override { return m_cast.m_world.platforms(); }
    bool has_others() override { return true; }
    OtherList others() override { return m_cast.others(m_id); }
    OtherList near(const Rect& rect, double radius) override { return m_cast.near(m_id, rect, radius); }

private:
    Cast& m_cast;
    const std::string& m_id;
};

// The order of the fields matters: they are destroyed last to first, so the runtime goes before
// the env it uses, and the env before the id it refers to. Members are held by pointer, so the id
// stays put when m_members grows.
struct Cast::Member {
    std::string id;
    int64_t slot;
    std::vector<std::string> tags;
    std::unique_ptr<MemberEnv> env;
    std::unique_ptr<CharacterRuntime> runtime;
};

Cast::Cast(RuntimeEnv& world)
    : m_world(world)
{
}

Cast::~Cast() = default;

CharacterRuntime& Cast::add(std::string id, std::shared_ptr<const CharacterDef> def, std::vector<std::string> tags, const RuntimeOptions& options)
{
    // Ids name the characters to each other: two of one id would each miss the other.
    remove(id);
    auto member = std::make_unique<Member>();
    member->id = std::move(id);
    member->slot = m_next_slot++;
    member->tags = std::move(tags);
    member->env = std::make_unique<MemberEnv>(*this, member->id);
    // Making the runtime enters its first state, and a behaviour that hears of it may already look
    // for the others.
    m_crowd_stale = true;
    member->runtime = std::make_unique<CharacterRuntime>(std::move(def), *member->env, options);
    m_members.push_back(std::move(member));
    // Such a look would have filled the crowd without the newcomer, so it has to be refilled.
    m_crowd_stale = true;
    return *m_members.back()->runtime;
}

bool Cast::remove(std::string_view id)
{
    for (auto it = m_members.begin(); it != m_members.end(); ++it) {
        if ((*it)->id != id)
            continue;
        // Comes before the erase because id may be a view of the very string the member owns.
        m_crowd.forget(id);
        m_members.erase(it);
        m_crowd_stale = true;
        return true;
    }
    return false;
}

const std::string& Cast::id(size_t index) const
{
    assert(index < m_members.size() && "a cast member's index is below size()");
    return m_members[index]->id;
}

CharacterRuntime& Cast::runtime(size_t index)
{
    assert(index < m_members.size() && "a cast member's index is below size()");
    return *m_members[index]->runtime;
}

Crowd& Cast::current()
{
    if (m_crowd_stale) {
        m_crowd_stale = false;
        m_crowd.begin();
        for (const auto& member : m_members) {
            // A character being made is not on the stage yet.
            if (member->runtime)
                m_crowd.add(member->id, member->slot, member->runtime->rect(), member->tags);
        }
        m_crowd.end();
    }
    return m_crowd;
}

OtherList Cast::others(const std::string& id)
{
    // With interactions off the list is empty and no crowd is filled, although has_others() still
    // answers true.
    if (!m_interactions)
        return {};
    return current().others(id);
}

OtherList Cast::near(const std::string& id, const Rect& rect, double radius)
{
    if (!m_interactions)
        return {};
    return current().near(id, rect, radius);
}

bool Cast::step(double dt)
{
    return step(dt, {});
}

bool Cast::step(double dt, const std::function<bool(size_t index)>& may_move)
{
    m_crowd_stale = true;
    Rect stage = m_world.bounds();
    bool changed = false;
    for (size_t index = 0; index < m_members.size(); ++index) {
        const auto& member = m_members[index];
        // A character held back here is not clamped to the stage either, nor is one whose tick
        // reports no change.
        if (may_move && !may_move(index))
            continue;
        CharacterRuntime& runtime = *member->runtime;
        if (!runtime.tick(dt))
            continue;
        changed = true;
        // Inside a stage of the bounds' size from (0, 0); a character larger
        // than the stage keeps to its top-left corner.
        const Rect& r = runtime.rect();
        // On a stage 800 wide, a character 100 wide at x 750 is put at 700; one 900 wide has an
        // upper limit of max(0, -100) and so lands at 0.
        double x = js_min(js_max(r.x, 0.0), js_max(0.0, stage.width - r.width));
        double y = js_min(js_max(r.y, 0.0), js_max(0.0, stage.height - r.height));
        if (x != r.x || y != r.y)
            runtime.set_rect(x, y);
    }
    // The picture taken during the step predates some of the moves, so a look after it needs a new
    // one.
    m_crowd_stale = true;
    return changed;
}

} // namespace kobalune::characters
