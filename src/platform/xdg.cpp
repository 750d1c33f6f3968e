#include "platform/xdg.h"

#include <cstdlib>
#include <string>

namespace kobalune::platform {

namespace {

// The base directory rules: a variable holding an absolute path wins,
// otherwise the folder under the home directory.
Result<std::filesystem::path> base_directory(const char* variable, const char* under_home)
{
    if (const char* value = std::getenv(variable); value && *value && std::filesystem::path(value).is_absolute())
        return std::filesystem::path(value);
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / under_home;
    return Error { std::string("neither ") + variable + " nor HOME is set" };
}

} // namespace

Result<std::filesystem::path> xdg_data_home()
{
    return base_directory("XDG_DATA_HOME", ".local/share");
}

Result<std::filesystem::path> xdg_config_home()
{
    return base_directory("XDG_CONFIG_HOME", ".config");
}

} // namespace kobalune::platform
