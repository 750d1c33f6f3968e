#pragma once

#include "base/result.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace kobalune {

/// Replaces the file at `path` with `bytes` so that a reader (or a crash, or a
/// power cut) only ever sees the old complete file or the new complete file.
///
/// The bytes go to `temp_path` (same folder as `path`), created with mode
/// 0600 or truncated, written in full (interrupted writes are retried), then
/// fsync'ed and closed. Only then is `temp_path` renamed over `path`, and the
/// folder is fsync'ed so that the rename itself is durable.
///
/// On failure the old file is untouched. A failure before the rename removes
/// the temp file; a failed rename leaves the complete new document in
/// `temp_path`. The error message is the system's description of what failed.
Result<void> atomic_write(const std::filesystem::path& path, const std::filesystem::path& temp_path, std::string_view bytes);

/// Creates `dir` (and its parents) when missing and sets it to mode 0700.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

/// Reads a whole file. A failure's message is the system's description alone
/// ("No such file or directory" for a missing file); callers add the path.
Result<std::string> read_file(const std::filesystem::path& path);

// --- The system calls, written once ------------------------------------------

/// The system's description of an errno value ("No such file or directory"),
/// the text every error message of a failed system call ends with.
std::string errno_text(int error_number);

/// Writes all of `bytes` to `fd`, retrying interrupted and partial writes. A
/// write that accepts nothing fails as a full disk would (ENOSPC), since
/// looping on it would never end. The message is errno_text alone; callers
/// add what they were writing.
Result<void> write_all(int fd, std::string_view bytes);

/// fsync, retried while a signal interrupts it: 0, or -1 with errno set.
int fsync_retrying(int fd);

/// Makes the entries of `folder` (a new file, a rename) durable, retrying an
/// interrupted fsync. Best effort: a folder that cannot be opened or that
/// refuses an fsync is left as it is, since the files themselves are complete.
void fsync_folder(const std::filesystem::path& folder);

/// A descriptor that closes itself, for the early returns. A close that matters
/// for the result goes through release() and an explicit ::close.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    bool is_valid() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

} // namespace kobalune
