// STOPGAP, see stage_label_stopgap.h.

#include "features/stage_label_stopgap.h"

#include <fmt/format.h>
#include <map>

namespace kobalune {

namespace {

// The numbering belongs in CoreState; here it is kept beside it and guarded
// by the same lock, since every caller holds the state lock.
struct DisplayNumbering {
    std::map<std::string, uint64_t> numbers;
    uint64_t next { 0 };
};

DisplayNumbering& numbering()
{
    static DisplayNumbering instance;
    return instance;
}

} // namespace

std::string stage_label(CoreState&, const std::string& display_id, const std::string& layer)
{
    auto& numbers = numbering();
    auto found = numbers.numbers.find(display_id);
    if (found == numbers.numbers.end())
        found = numbers.numbers.emplace(display_id, numbers.next++).first;
    return fmt::format("stage-{}-{}", found->second, layer);
}

} // namespace kobalune
