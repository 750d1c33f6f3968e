#pragma once

#include "base/result.h"

#include <filesystem>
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

/// A descriptor that closes itself, for the early returns. A close that matters
/// for the result goes through release() and an explicit ::close.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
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
