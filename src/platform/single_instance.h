#pragma once

// One running copy per user. The first start listens on a Unix socket in
// $XDG_RUNTIME_DIR/kobalune/ (a 0700 folder); a later start connects, sends
// its arguments and working folder as one JSON message, waits for the
// acknowledgement and ends. The listener serves only connections of the same
// user (SO_PEERCRED), caps a message at 64 KiB and reads it as strict JSON.

#include "base/result.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kobalune::platform {

/// What a second start hands over.
struct SecondStart {
    std::vector<std::string> args;
    std::string cwd;

    bool operator==(const SecondStart&) const = default;
};

inline constexpr size_t MaxSecondStartMessage = 64 * 1024;

/// The message of a second start: {"args":[...],"cwd":"..."}.
std::string write_second_start_message(const SecondStart& start);
/// Reads a message strictly: exactly the two keys, with their types.
Result<SecondStart> read_second_start_message(std::string_view text);

/// The folder of the socket: $XDG_RUNTIME_DIR/kobalune.
Result<std::filesystem::path> single_instance_dir();

class SingleInstance {
public:
    /// Either this start became the running copy (`primary` is set), or it
    /// handed its start over to the running one (`forwarded`).
    struct Acquired {
        std::unique_ptr<SingleInstance> primary;
        bool forwarded { false };
    };

    /// Tries to become the running copy in `dir` (made 0700 when missing; a
    /// folder that is not this user's alone is refused). When another copy
    /// runs, forwards `start` to it.
    static Result<Acquired> acquire(const std::filesystem::path& dir, const SecondStart& start);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    /// Starts serving second starts on a thread of its own; `on_second_start`
    /// runs on that thread for each valid message.
    void serve(std::function<void(SecondStart)> on_second_start);

    const std::filesystem::path& socket_path() const { return m_socket_path; }

private:
    SingleInstance(int listen_fd, std::filesystem::path socket_path);
    void serve_one(int connection, const std::function<void(SecondStart)>& on_second_start);

    int m_listen_fd { -1 };
    std::filesystem::path m_socket_path;
    std::atomic<bool> m_stopping { false };
    std::thread m_thread;
};

} // namespace kobalune::platform
