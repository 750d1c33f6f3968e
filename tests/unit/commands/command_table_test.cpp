// Every page command is in the router's table once, with the place its body
// runs. That the table and web/shared name the same commands, and the same
// stage commands, is contract_test.cpp's.

#include "commands/router.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kobalune {
namespace {

TEST(CommandTable, HoldsEveryPageCommandOnceWithWhereItRuns)
{
    // Written out by hand rather than derived from the table, so a new command, or one moved
    // between Task and BlockingPool, has to be changed here as well.
    const std::map<std::string, Runs> expected {
        { "get_state", Runs::Task },
        { "add_overlay", Runs::BlockingPool },
        { "update_overlay", Runs::BlockingPool },
        { "replace_overlay_source", Runs::BlockingPool },
        { "remove_overlay", Runs::BlockingPool },
        { "duplicate_overlay", Runs::BlockingPool },
        { "remove_all_overlays", Runs::BlockingPool },
        { "set_mode", Runs::BlockingPool },
        { "set_hidden", Runs::BlockingPool },
        { "set_all_paused", Runs::BlockingPool },
        { "set_settings", Runs::BlockingPool },
        { "set_account", Runs::Task },
        { "import_local_file", Runs::BlockingPool },
        { "import_local_frames", Runs::BlockingPool },
        { "list_local_assets", Runs::Task },
        { "update_local_asset", Runs::Task },
        { "delete_local_asset", Runs::BlockingPool },
        { "open_library", Runs::BlockingPool },
        { "track_event", Runs::Task },
        { "get_flags", Runs::Task },
        { "open_external", Runs::Task },
        { "quit_app", Runs::Task },
        { "stage_ready", Runs::Task },
        { "stage_set_hit_rects", Runs::Task },
        { "stage_set_sprites", Runs::BlockingPool },
        { "stage_set_bubbles", Runs::BlockingPool },
        { "stage_overlay_moved", Runs::Task },
        { "stage_transfer", Runs::BlockingPool },
        { "stage_context_menu", Runs::Task },
        { "stage_drag_state", Runs::Task },
        { "check_for_update", Runs::Task },
        { "install_update", Runs::Task },
        { "test_break_reminder", Runs::BlockingPool },
        { "break_snooze", Runs::Task },
    };
    // Copied into a map so that duplicates show up and the lookups below don't depend on the
    // table's order.
    std::map<std::string, Runs> table;
    for (auto& command : command_table()) {
        // emplace leaves an existing entry alone and returns false in second. A repeated name is
        // thus reported, and the place of its first row is the one compared.
        bool inserted = table.emplace(std::string(command.name), command.runs).second;
        EXPECT_TRUE(inserted) << command.name << " is in the table twice";
    }
    // Goes from the expected names to the table. The comparison with the pages' own list, in both
    // directions, is made in contract_test.cpp.
    for (auto& [name, runs] : expected) {
        auto it = table.find(name);
        // Ends the test on a missing name, because the next line reads through the iterator and
        // end() has nothing to read.
        ASSERT_NE(it, table.end()) << name << " is missing";
        EXPECT_EQ(it->second, runs) << name;
    }
}

} // namespace
} // namespace kobalune
