// The store readers: the same bytes are given as every store file of a data
// folder and the folder is loaded. Whatever the bytes, loading ends (broken
// files are set aside), and what the load keeps is written so that a second
// load reads it back without setting anything aside and writes the same
// bytes again.

#include "base/log.h"
#include "state/core.h"
#include "fuzz.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <unistd.h>

using namespace kobalune;

namespace {

// In memory when the system offers it: every save syncs its file and folder,
// and on a disk that alone would hold the fuzzer to a few inputs a second.
std::filesystem::path data_folder()
{
    static const std::filesystem::path folder = [] {
        std::error_code ec;
        auto base = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
        return base / ("kobalune-fuzz-stores-" + std::to_string(getpid())) / "data";
    }();
    return folder;
}

std::map<std::string, std::string> written_files(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    for (auto& store : Stores) {
        std::ifstream file(folder / store.file, std::ios::binary);
        std::string text { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
        // Each load counts one more launch; nothing else may move.
        if (store.name == "install")
            text = std::regex_replace(text, std::regex("\"launches\": [0-9]+"), "\"launches\": N");
        files[std::string(store.file)] = std::move(text);
    }
    return files;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = [] {
        set_log_sink_for_testing([](std::string_view) {});
        return true;
    }();
    (void)quiet;

    auto folder = data_folder();
    std::filesystem::remove_all(folder.parent_path());
    std::filesystem::create_directories(folder);
    for (auto& store : Stores) {
        std::ofstream file(folder / store.file, std::ios::binary);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    Core::load(folder, "0.1.0")->save_all();
    auto first = written_files(folder);

    bool set_aside = false;
    set_log_sink_for_testing([&](std::string_view line) { set_aside = set_aside || line.starts_with("could not parse "); });
    Core::load(folder, "0.1.0")->save_all();
    set_log_sink_for_testing([](std::string_view) {});
    fuzz::require(!set_aside, "what a load wrote reads back");
    fuzz::require(written_files(folder) == first, "what a load wrote is written again unchanged");

    std::filesystem::remove_all(folder.parent_path());
    return 0;
}
