/*
 * Keeps the launch-at-login setting in a desktop entry file and nowhere else, so its state is read
 * from disk on each query. Enabling writes the whole entry anew, disabling deletes it, and the
 * query parses it, because the desktop or the user may have switched it off in place. The three
 * agree on the file through autostart_entry_path. current_launcher and launcher_from_exe work out
 * a program path that can go into the Exec line.
 */
#include "platform/autostart.h"

#include "base/fs.h"
#include "platform/identity.h"
#include "platform/xdg.h"

#include <fmt/format.h>
#include <sstream>
#include <system_error>

namespace kobalune::platform {

namespace {

// Quoting of one Exec argument, as desktop entries want it. Readers undo the
// value's string escapes before the quoting, so every backslash that the
// quoting puts in (or that the path holds) is written twice.
std::string quote_exec_argument(const std::string& argument)
{
    std::string out = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    // A literal percent sign must be doubled in an Exec line, and a
    // backslash for the string escapes.
    std::string escaped;
    // This second pass must run over the quoted text, so that it also doubles the backslashes the
    // first pass added: "$" becomes "\$" and then "\\$", and a backslash in the path ends up as
    // four.
    for (char c : out) {
        escaped += c;
        if (c == '%' || c == '\\')
            escaped += c;
    }
    return escaped;
}

std::string trim(std::string text)
{
    auto begin = text.find_first_not_of(" \t\r");
    auto end = text.find_last_not_of(" \t\r");
    // A text of nothing but blanks has no first position, and substr would throw on npos, so it is
    // answered with an empty string.
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

} // namespace

Result<std::filesystem::path> autostart_entry_path()
{
    TRY_RESULT(base, xdg_config_home());
    return base / "autostart" / (std::string(AppIdentifier) + ".desktop");
}

Result<void> enable_autostart(const std::filesystem::path& launcher)
{
    TRY_RESULT(path, autostart_entry_path());
    std::error_code ec;
    // An existing folder is no error here, so enabling twice works and simply replaces the entry.
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
        return Error { ec.message() };
    std::string entry = fmt::format("[Desktop Entry]\n"
                                    "Type=Application\n"
                                    "Name={}\n"
                                    "Comment={}\n"
                                    "Exec={} --autostart\n"
                                    "Icon={}\n"
                                    "Terminal=false\n"
                                    "X-GNOME-Autostart-enabled=true\n",
        ProductName, AppDescription, quote_exec_argument(launcher.string()), PackageName);
    // The temporary file lies in the entry's own folder, since a rename can replace a file in one
    // step only within one file system.
    auto temp = path;
    temp += ".tmp";
    return atomic_write(path, temp, entry);
}

Result<void> disable_autostart()
{
    TRY_RESULT(path, autostart_entry_path());
    std::error_code ec;
    // Removing a file that does not exist sets no error, so disabling twice succeeds.
    std::filesystem::remove(path, ec);
    if (ec)
        return Error { ec.message() };
    return {};
}

Result<bool> is_autostart_enabled()
{
    TRY_RESULT(path, autostart_entry_path());
    std::error_code ec;
    // A missing entry means off, not a failure. A path that cannot be examined gives the same
    // answer.
    if (!std::filesystem::exists(path, ec))
        return false;
    auto text = read_file(path);
    if (text.is_error())
        return text.release_error();
    std::istringstream lines(*text);
    std::string line;
    bool in_entry = false;
    while (std::getline(lines, line)) {
        line = trim(line);
        if (line.starts_with("[")) {
            // Keys count only inside the main group; another header, such as that of a desktop
            // action, switches the reading off until the main one returns.
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry)
            continue;
        auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string key = trim(line.substr(0, equals));
        std::string value = trim(line.substr(equals + 1));
        if (key == "Hidden" && value == "true")
            return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false")
            return false;
    }
    // No line switched the entry off. The keys need not be there at all: their absence means on.
    return true;
}

std::filesystem::path launcher_from_exe(const std::filesystem::path& exe)
{
    constexpr std::string_view Removed = " (deleted)";
    std::string text = exe.string();
    if (text.ends_with(Removed))
        text.resize(text.size() - Removed.size());
    std::filesystem::path launcher(text);
    std::error_code ec;
    // For "/opt/app/1.2/kobalune" this looks at "/opt/app/current" and, if that is a link with a
    // regular file "kobalune" behind it, returns "/opt/app/current/kobalune". Otherwise the path
    // stays as it was.
    auto current = launcher.parent_path().parent_path() / "current";
    auto behind = current / launcher.filename();
    if (launcher.has_parent_path() && std::filesystem::is_symlink(current, ec) && std::filesystem::is_regular_file(behind, ec))
        return behind;
    return launcher;
}

std::filesystem::path current_launcher()
{
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, the bare program name is left for the desktop to find through
    // PATH.
    return ec ? std::filesystem::path("kobalune") : launcher_from_exe(self);
}

} // namespace kobalune::platform
