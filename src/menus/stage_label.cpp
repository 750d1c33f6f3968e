// FIXME: stand-in until the stage window manager provides stage_label; the
// numbers live here instead of in CoreState until then.

#include "menus/stage_label.h"

#include <fmt/format.h>
#include <map>
#include <mutex>

namespace kobalune {

std::string stage_label(CoreState&, const std::string& display_id, const std::string& layer)
{
    static std::mutex numbers_mutex;
    static std::map<std::string, size_t> numbers;
    std::lock_guard lock(numbers_mutex);
    auto [it, inserted] = numbers.try_emplace(display_id, numbers.size());
    return fmt::format("stage-{}-{}", it->second, layer);
}

} // namespace kobalune
