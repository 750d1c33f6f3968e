#include "base/fs.h"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace kobalune {

namespace {

std::string system_message(int error_number)
{
    return std::generic_category().message(error_number);
}

Error system_error(std::string_view operation, const std::filesystem::path& path, int error_number)
{
    return Error { fmt::format("{} {}: {}", operation, path.string(), system_message(error_number)) };
}

Result<void> write_all(int fd, const std::filesystem::path& path, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return system_error("write", path, errno);
        }
        // A regular file that accepts nothing is out of space in all but name;
        // looping on it would never end.
        if (written == 0)
            return system_error("write", path, ENOSPC);
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

int fsync_retrying(int fd)
{
    int result;
    do {
        result = ::fsync(fd);
    } while (result < 0 && errno == EINTR);
    return result;
}

// Writes, flushes and closes the temp file; on any failure the caller removes it.
Result<void> write_temp_file(int raw_fd, const std::filesystem::path& temp_path, std::string_view bytes)
{
    FileDescriptor fd(raw_fd);
    // An existing temp file (left by a failed rename) keeps its old mode through
    // O_CREAT, and the document may hold a token.
    if (::fchmod(fd.get(), 0600) < 0)
        return system_error("chmod", temp_path, errno);
    TRY_VOID(write_all(fd.get(), temp_path, bytes));
    if (fsync_retrying(fd.get()) < 0)
        return system_error("fsync", temp_path, errno);
    // Some file systems report a failed write only at close. Linux releases the
    // descriptor even when close fails, so it is never closed twice.
    if (::close(fd.release()) < 0)
        return system_error("close", temp_path, errno);
    return {};
}

void fsync_folder(const std::filesystem::path& folder)
{
    int raw_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (raw_fd < 0)
        return;
    FileDescriptor fd(raw_fd);
    // Best effort: the new file is complete either way, and some file systems
    // refuse to fsync a folder.
    (void)fsync_retrying(fd.get());
}

} // namespace

Result<void> atomic_write(const std::filesystem::path& path, const std::filesystem::path& temp_path, std::string_view bytes)
{
    int raw_fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (raw_fd < 0)
        return system_error("open", temp_path, errno);

    auto written = write_temp_file(raw_fd, temp_path, bytes);
    if (written.is_error()) {
        ::unlink(temp_path.c_str());
        return written;
    }

    // A failed rename keeps the complete new document in the temp file.
    if (::rename(temp_path.c_str(), path.c_str()) < 0)
        return Error { fmt::format("rename {} to {}: {}", temp_path.string(), path.string(), system_message(errno)) };

    std::filesystem::path folder = path.parent_path();
    fsync_folder(folder.empty() ? std::filesystem::path(".") : folder);
    return {};
}

Result<void> ensure_private_dir(const std::filesystem::path& dir)
{
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error)
        return Error { fmt::format("create {}: {}", dir.string(), error.message()) };
    if (::chmod(dir.c_str(), 0700) < 0)
        return system_error("chmod", dir, errno);
    return {};
}

Result<std::string> read_file(const std::filesystem::path& path)
{
    int raw_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (raw_fd < 0)
        return Error { system_message(errno) };
    FileDescriptor fd(raw_fd);

    std::string contents;
    struct stat info { };
    if (::fstat(fd.get(), &info) == 0 && info.st_size > 0)
        contents.reserve(static_cast<size_t>(info.st_size));

    char buffer[65536];
    while (true) {
        ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return Error { system_message(errno) };
        }
        if (count == 0)
            return contents;
        contents.append(buffer, static_cast<size_t>(count));
    }
}

} // namespace kobalune
