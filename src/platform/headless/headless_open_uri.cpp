/*
 * Records each URI asked for and passes it to a launcher if one is set; without one, opening
 * succeeds.
 */
#include "platform/headless/headless_shell.h"

namespace kobalune::platform {

std::vector<std::string> HeadlessShell::opened_uris() const
{
    std::lock_guard lock(m_uri_mutex);
    return m_opened_uris;
}

void HeadlessShell::set_uri_launcher(std::function<Result<void>(const std::string& uri)> launcher)
{
    std::lock_guard lock(m_uri_mutex);
    m_uri_launcher = std::move(launcher);
}

Result<void> HeadlessShell::open_uri_impl(const std::string& uri)
{
    std::function<Result<void>(const std::string&)> launcher;
    {
        std::lock_guard lock(m_uri_mutex);
        m_opened_uris.push_back(uri);
        // Copied so that it runs outside the lock and may itself call opened_uris or
        // set_uri_launcher.
        launcher = m_uri_launcher;
    }
    if (!launcher)
        return {};
    return launcher(uri);
}

} // namespace kobalune::platform
