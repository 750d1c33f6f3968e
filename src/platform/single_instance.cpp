/*
 * Elects one running copy of the program and hands later starts over to it. acquire checks the
 * folder, then under a lock file either connects to a listening copy or binds the socket itself.
 * On the connecting side forward sends the message, ends its sending half and waits for "ok"; on
 * the other side serve accepts on its own thread and serve_one checks, parses, answers and calls
 * back. The message has no length field, so the end of the stream marks its end. Starts that
 * connect between acquire and serve wait in the listen queue.
 */
#include "platform/single_instance.h"

#include "base/json.h"
#include "base/log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kobalune::platform {

namespace {

// Reads errno when called, so nothing that may change errno should run between the failed call and
// this one.
Error errno_error(std::string_view what)
{
    return Error { fmt::format("{}: {}", what, std::strerror(errno)) };
}

/// Closes a descriptor when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

Result<sockaddr_un> socket_address(const std::filesystem::path& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::string text = path.string();
    // The terminating zero must fit too: with Linux's 108-byte sun_path, 107 characters pass and
    // 108 are refused.
    if (text.size() >= sizeof(address.sun_path))
        return Error { fmt::format("socket path too long: {}", text) };
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

void set_timeouts(int fd, int seconds)
{
    // The limit holds for each blocking call, not the whole exchange. On expiry the call fails
    // with EAGAIN, which write_all and read_until_end return as an error.
    timeval timeout { seconds, 0 };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
}

Result<void> write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a peer that has gone into an EPIPE error; otherwise SIGPIPE would by
        // default end the process.
        ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno_error("send");
        }
        // send may take only part: if 4 of 10 bytes went, the loop goes on with the last 6.
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

/// Reads until the peer shuts its side, at most `limit` bytes; more is an error.
Result<std::string> read_until_end(int fd, size_t limit)
{
    std::string data;
    char buffer[4096];
    while (true) {
        ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno_error("recv");
        }
        if (got == 0)
            return data;
        // Checked before appending, so data never grows past the limit: with a limit of 16 and 10
        // bytes held, 6 more pass and 7 fail.
        if (data.size() + static_cast<size_t>(got) > limit)
            return Error { fmt::format("message longer than {} bytes", limit) };
        data.append(buffer, static_cast<size_t>(got));
    }
}

/// The folder must be a real folder of this user that nobody else may enter.
Result<void> ensure_private_dir(const std::filesystem::path& dir)
{
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return errno_error(fmt::format("cannot make {}", dir.string()));
    struct stat info { };
    // lstat does not follow a symbolic link, so a link to a folder fails the S_ISDIR test. This
    // also vets a folder that mkdir found already there.
    if (::lstat(dir.c_str(), &info) != 0)
        return errno_error(fmt::format("cannot read {}", dir.string()));
    // Any group or other permission bit refuses the folder: 0750 & 077 leaves 050, while 0700
    // leaves 0.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
        return Error { fmt::format("{} is not a private folder of this user", dir.string()) };
    return {};
}

Result<void> forward(int fd, const SecondStart& start)
{
    TRY_VOID(write_all(fd, write_second_start_message(start)));
    ::shutdown(fd, SHUT_WR);
    // The shutdown above lets the other side's read_until_end return; without it both sides would
    // wait for each other until a timeout. A refused start is closed without an answer, which
    // arrives here as an empty string.
    auto answer = read_until_end(fd, 16);
    if (answer.is_error())
        return answer.release_error();
    if (*answer != "ok")
        return Error { "the running copy did not take the start" };
    return {};
}

} // namespace

std::string write_second_start_message(const SecondStart& start)
{
    OrderedJson message = OrderedJson::object();
    message["args"] = start.args;
    message["cwd"] = start.cwd;
    // Arguments need not be valid text; replace what is not rather than fail.
    return message.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

Result<SecondStart> read_second_start_message(std::string_view text)
{
    TRY_RESULT(document, JsonDocument::parse(text));
    const Json& root = document.root();
    if (!root.is_object())
        return Error { "the message is not an object" };
    if (auto duplicate = document.duplicate_key_of(root))
        return Error { fmt::format("duplicate key {}", *duplicate) };
    // Two entries with both names present leave no room for an unknown third.
    if (root.size() != 2 || !root.contains("args") || !root.contains("cwd"))
        return Error { "the message must hold exactly args and cwd" };
    const Json& args = root.at("args");
    const Json& cwd = root.at("cwd");
    if (!args.is_array() || !cwd.is_string())
        return Error { "args must be a list and cwd a text" };
    SecondStart start;
    for (auto& arg : args) {
        if (!arg.is_string())
            return Error { "every argument must be a text" };
        start.args.push_back(arg.get<std::string>());
    }
    start.cwd = cwd.get<std::string>();
    return start;
}

Result<std::filesystem::path> single_instance_dir()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative path would depend on the working folder, so two starts could miss each other; it
    // counts as unset.
    if (!runtime || !*runtime || runtime[0] != '/')
        return Error { "XDG_RUNTIME_DIR is not set" };
    return std::filesystem::path(runtime) / "kobalune";
}

Result<SingleInstance::Acquired> SingleInstance::acquire(const std::filesystem::path& dir, const SecondStart& start)
{
    TRY_VOID(ensure_private_dir(dir));
    auto socket_path = dir / "instance.sock";
    TRY_RESULT(address, socket_address(socket_path));

    // Two starts at the same moment must not both become the running copy:
    // the election (connect, else bind) happens under a lock file.
    auto lock_path = dir / "instance.lock";
    // Every return closes this descriptor and so frees the lock. O_CLOEXEC matters because a child
    // that inherited it would keep the lock held.
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0)
        return errno_error("cannot open the instance lock");
    if (::flock(lock.get(), LOCK_EX) != 0)
        return errno_error("cannot take the instance lock");

    Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (client.get() < 0)
        return errno_error("socket");
    // Set before connect because the send timeout also bounds a connect that waits on a full
    // queue.
    set_timeouts(client.get(), 5);
    if (::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        ::flock(lock.get(), LOCK_UN);
        // The lock is already released, so other starts need not wait for this exchange.
        TRY_VOID(forward(client.get(), start));
        return Acquired { nullptr, true };
    }
    // ENOENT means no socket file, ECONNREFUSED one without a listener. After any other error a
    // copy may still be alive, so its socket must not be unlinked.
    if (errno != ECONNREFUSED && errno != ENOENT)
        return errno_error("cannot reach the running copy");

    // Nobody listens: a socket left by a copy that crashed is replaced.
    ::unlink(socket_path.c_str());
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0)
        return errno_error("socket");
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        return errno_error("bind");
    ::chmod(socket_path.c_str(), 0600);
    // Listening starts before the lock goes on return, so the next start to take the lock finds a
    // socket it can connect to.
    if (::listen(listener.get(), 8) != 0)
        return errno_error("listen");
    return Acquired { std::unique_ptr<SingleInstance>(new SingleInstance(listener.release(), socket_path)), false };
}

SingleInstance::SingleInstance(int listen_fd, std::filesystem::path socket_path)
    : m_listen_fd(listen_fd)
    , m_socket_path(std::move(socket_path))
{
}

SingleInstance::~SingleInstance()
{
    // The order matters: the flag stops the loop, shutdown wakes a blocked accept4, and the
    // descriptor is closed only after the join, so the thread cannot use a reused number. The
    // callback must not destroy this object, as the thread would then join itself.
    m_stopping = true;
    if (m_listen_fd >= 0)
        ::shutdown(m_listen_fd, SHUT_RDWR);
    if (m_thread.joinable())
        m_thread.join();
    if (m_listen_fd >= 0)
        ::close(m_listen_fd);
    ::unlink(m_socket_path.c_str());
}

void SingleInstance::serve(std::function<void(SecondStart)> on_second_start)
{
    // Call this once at most: assigning over a thread that is still joinable terminates the
    // program.
    m_thread = std::thread([this, on_second_start = std::move(on_second_start)] {
        // Linux allows 15 characters here, exactly the length of this name.
        pthread_setname_np(pthread_self(), "kobalune-single");
        while (!m_stopping) {
            int connection = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            // Connections are served one at a time, so a slow callback delays the next. Closing
            // here covers every early return of serve_one.
            serve_one(connection, on_second_start);
            ::close(connection);
        }
    });
}

void SingleInstance::serve_one(int connection, const std::function<void(SecondStart)>& on_second_start)
{
    ucred peer {};
    socklen_t length = sizeof(peer);
    // The kernel supplies these credentials, not the message. A failed query is refused like a
    // foreign user.
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
        log("second start refused: the caller is another user");
        return;
    }
    set_timeouts(connection, 2);
    auto message = read_until_end(connection, MaxSecondStartMessage);
    if (message.is_error()) {
        log("second start refused: {}", message.error().message);
        return;
    }
    auto start = read_second_start_message(*message);
    if (start.is_error()) {
        log("second start refused: {}", start.error().message);
        return;
    }
    (void)write_all(connection, "ok");
    // The answer goes out first, so the second start does not wait for the callback; "ok" means
    // read and parsed, not handled. A failed answer does not stop the start from being delivered.
    on_second_start(std::move(*start));
}

} // namespace kobalune::platform
