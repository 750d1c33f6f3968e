/*
 * Keeps recent end times per window label and decides on reloading; a give-up lasts until forget
 * erases the record.
 */
#include "platform/page_recovery.h"

namespace kobalune::platform {

std::string_view describe(WebProcessEnd reason)
{
    switch (reason) {
    case WebProcessEnd::Crashed:
        return "crashed";
    case WebProcessEnd::ExceededMemory:
        return "exceeded its memory limit";
    case WebProcessEnd::TerminatedByApi:
        return "was terminated through the API";
    }
    return "ended";
}

PageRecovery::Decision PageRecovery::on_process_ended(const std::string& label, SteadyTime now)
{
    Record& record = m_records[label];
    if (record.given_up)
        return Decision::GivenUp;
    record.ends.push_back(now);
    // Ends at 0, 20 and 59 s leave three entries, so the window is given up. With the third at 60
    // s, the first is dropped (60 >= 60) and two remain: reload.
    while (!record.ends.empty() && now - record.ends.front() >= Span)
        record.ends.pop_front();
    if (static_cast<int>(record.ends.size()) < MaxEnds)
        return Decision::Reload;
    record.given_up = true;
    return Decision::GiveUp;
}

bool PageRecovery::given_up(std::string_view label) const
{
    auto it = m_records.find(label);
    return it != m_records.end() && it->second.given_up;
}

void PageRecovery::forget(const std::string& label)
{
    m_records.erase(label);
}

} // namespace kobalune::platform
