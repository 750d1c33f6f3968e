#pragma once

// What happens to a window whose web process ended under it (a crash, the
// kernel's out-of-memory killer, a kill -9): its page is loaded again, as a
// browser reloads a crashed tab, unless the page keeps dying. A page whose
// process ended three times within a minute is left alone from then on,
// since reloading it again would only spin up another process to lose.

#include "base/time.h"

#include <chrono>
#include <deque>
#include <map>
#include <string>
#include <string_view>

namespace kobalune::platform {

/// Why a window's web process ended, as the engine tells it.
enum class WebProcessEnd {
    Crashed,
    ExceededMemory,
    TerminatedByApi,
};

/// "crashed", "exceeded its memory limit", "was terminated through the API".
std::string_view describe(WebProcessEnd reason);

/// Counts the ends of each window's web process and decides whether its
/// page is loaded again. Not thread-safe: the shell uses it on the main thread.
class PageRecovery {
public:
    static constexpr int MaxEnds = 3;
    static constexpr std::chrono::seconds Span { 60 };

    enum class Decision {
        /// Load the page again.
        Reload,
        /// This end is the MaxEnds-th within Span: stop reloading from now on.
        GiveUp,
        /// The window was given up on before; its page stays as it is.
        GivenUp,
    };

    Decision on_process_ended(const std::string& label, SteadyTime now);
    /// Whether the window was given up on: its page is no longer loaded again.
    bool given_up(std::string_view label) const;
    /// The window is gone; a new one with the same label starts afresh.
    void forget(const std::string& label);

private:
    struct Record {
        std::deque<SteadyTime> ends;
        bool given_up { false };
    };
    std::map<std::string, Record, std::less<>> m_records;
};

} // namespace kobalune::platform
