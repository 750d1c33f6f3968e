#include "analytics/flags.h"

namespace kobalune {

OrderedJson flags_json(Core& core)
{
    auto flags = core.state.with_locked([](CoreState& state) { return state.flags; });
    OrderedJson out = OrderedJson::object();
    for (auto& [name, value] : flags)
        out[name] = value;
    return out;
}

} // namespace kobalune
