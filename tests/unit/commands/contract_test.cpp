// The contract between the backend and the pages, read from both sides: the
// commands of web/shared/ipc.ts are the router's table, the stage commands of
// web/shared are the ones the table marks for the stage, and the events of
// web/shared/events.ts are the backend's event names.

#include "commands/router.h"
#include "model/events.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace kobalune {
namespace {

std::string read_web_shared(const std::string& name)
{
    std::ifstream in(std::string(KOBALUNE_SOURCE_DIR) + "/web/shared/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Every match of the first group of `pattern` in `text`.
std::vector<std::string> matches(const std::string& text, const std::regex& pattern)
{
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1].str());
    return out;
}

/// The text between `start` and the next `end`, or nothing.
std::string between(const std::string& text, const std::string& start, const std::string& end)
{
    auto from = text.find(start);
    if (from == std::string::npos)
        return {};
    from += start.size();
    auto to = text.find(end, from);
    return to == std::string::npos ? std::string() : text.substr(from, to - from);
}

std::set<std::string> as_set(const std::vector<std::string>& names, const char* what)
{
    std::set<std::string> out;
    for (auto& name : names)
        EXPECT_TRUE(out.insert(name).second) << name << " is named twice in " << what;
    return out;
}

TEST(Contract, TheCommandsOfIpcTsAreTheCommandTable)
{
    auto ipc = read_web_shared("ipc.ts");
    ASSERT_FALSE(ipc.empty()) << "web/shared/ipc.ts could not be read";
    // Every command wrapper calls call("name", ...) or call<T>("name", ...).
    auto page = as_set(matches(between(ipc, "export const ipc = {", "\n};"), std::regex(R"(\bcall(?:<[^>(]*>)?\(\s*"([a-z_]+)\")")), "ipc.ts");
    ASSERT_FALSE(page.empty());

    std::vector<std::string> names;
    for (auto& command : command_table())
        names.emplace_back(command.name);
    auto backend = as_set(names, "the command table");

    for (auto& name : page)
        EXPECT_TRUE(backend.contains(name)) << name << " is in web/shared/ipc.ts but not in the command table";
    for (auto& name : backend)
        EXPECT_TRUE(page.contains(name)) << name << " is in the command table but not in web/shared/ipc.ts";
}

TEST(Contract, TheStageCommandsOfWebSharedAreTheOnesMarkedForTheStage)
{
    auto list = between(read_web_shared("ipc.ts"), "export const STAGE_COMMANDS = [", "]");
    ASSERT_FALSE(list.empty()) << "web/shared/ipc.ts declares no STAGE_COMMANDS";
    auto page = as_set(matches(list, std::regex(R"("([a-z_]+)\")")), "STAGE_COMMANDS");

    std::set<std::string> marked;
    for (auto& command : command_table()) {
        std::string name(command.name);
        if (command.stage_allowed == StageAllowed::Yes)
            marked.insert(name);
        // What the mark means for the windows: a stage page may call exactly
        // the marked commands, the library window every command, any other
        // window none.
        EXPECT_EQ(window_may_call("stage-0-top", name), page.contains(name)) << name;
        EXPECT_EQ(window_may_call("stage-3-normal", name), page.contains(name)) << name;
        EXPECT_TRUE(window_may_call("library", name)) << name;
        EXPECT_FALSE(window_may_call("other", name)) << name;
    }
    EXPECT_EQ(marked, page);
}

TEST(Contract, TheEventsOfEventsTsAreTheBackendsEventNames)
{
    auto events_ts = read_web_shared("events.ts");
    auto object = between(events_ts, "export const EVENTS = {", "}");
    ASSERT_FALSE(object.empty()) << "web/shared/events.ts declares no EVENTS";
    std::map<std::string, std::string> page;
    std::regex entry(R"(([A-Za-z]+):\s*"([^"]+)\")");
    for (auto it = std::sregex_iterator(object.begin(), object.end(), entry); it != std::sregex_iterator(); ++it)
        EXPECT_TRUE(page.emplace((*it)[1].str(), (*it)[2].str()).second) << (*it)[1].str() << " is in EVENTS twice";

    std::map<std::string, std::string> backend;
    for (auto& event : events::All)
        EXPECT_TRUE(backend.emplace(std::string(event.key), std::string(event.name)).second) << event.key << " is in events::All twice";
    EXPECT_EQ(backend, page);
}

} // namespace
} // namespace kobalune
