// TcpStream over the operating system's sockets (POSIX, or Winsock on Windows).

#include "ibkr/tws/socket.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace vossmark::ibkr::tws {

namespace {

#ifdef _WIN32
using native_t = SOCKET;
// Socket calls on Windows report failures through WSAGetLastError rather than errno, so every
// error path reads the code through this helper.
int last_error() { return WSAGetLastError(); }
// Builds the system's text for the code, trims the newline and spaces FormatMessageA leaves at the
// end, and always appends "(os error N)" so callers can match the number; resolve failures also
// pass through here on Windows.
std::string error_text(int code) {
    char buf[512] = {0};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code), 0, buf, sizeof buf, nullptr);
    // n is the count of characters written; when formatting fails it is 0 and only the suffixes
    // remain.
    std::string text(buf, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    // Adds the same "connection reset by peer" phrase the POSIX branch uses, so callers can look
    // for one wording on both platforms.
    if (code == WSAECONNRESET || code == WSAECONNABORTED) text += " (connection reset by peer)";
    return text + " (os error " + std::to_string(code) + ")";
}
bool is_reset(int code) { return code == WSAECONNRESET || code == WSAECONNABORTED; }
// Returns the number of ready sockets (0 or 1), 0 when `ms` passed, negative on failure.
int poll_fd(native_t fd, short events, int ms) {
    WSAPOLLFD p{fd, events, 0};
    return WSAPoll(&p, 1, ms);
}
void close_native(native_t fd) { closesocket(fd); }
// Winsock must be started before any socket or resolver call; the function-local static in
// ensure_init runs WSAStartup once, on the first connect.
struct WsaInit {
    WsaInit() {
        WSADATA d;
        WSAStartup(MAKEWORD(2, 2), &d);
    }
};
void ensure_init() { static WsaInit once; }
#else
using native_t = int;
int last_error() { return errno; }
std::string error_text(int code) {
    std::string text = std::strerror(code);
    // EPIPE is counted as a reset because a send to a peer that has gone fails with it.
    if (code == ECONNRESET || code == EPIPE) text = "connection reset by peer (" + text + ")";
    return text + " (os error " + std::to_string(code) + ")";
}
bool is_reset(int code) { return code == ECONNRESET || code == EPIPE; }
int poll_fd(native_t fd, short events, int ms) {
    pollfd p{fd, events, 0};
    int rc;
    // A signal interrupting poll is retried rather than reported as a failure.
    do {
        rc = ::poll(&p, 1, ms);
    } while (rc < 0 && errno == EINTR);
    return rc;
}
void close_native(native_t fd) { ::close(fd); }
void ensure_init() {}
#endif

#ifdef _WIN32
// The value socket() returns on failure on each platform, used as "no socket held".
constexpr native_t kNoSocket = INVALID_SOCKET;
#else
constexpr native_t kNoSocket = -1;
#endif

// The socket of one address being tried: closed when the owner goes unless
// it was handed on to the stream.
class CandidateSocket {
public:
    explicit CandidateSocket(native_t fd) : fd_(fd) {}
    CandidateSocket(const CandidateSocket&) = delete;
    CandidateSocket& operator=(const CandidateSocket&) = delete;
    ~CandidateSocket() {
        if (fd_ != kNoSocket) close_native(fd_);
    }
    explicit operator bool() const { return fd_ != kNoSocket; }
    native_t get() const { return fd_; }
    // Gives the descriptor to the caller; the destructor then closes nothing. Every `continue` in
    // connect relies on the destructor closing the failed attempt.
    native_t release() { return std::exchange(fd_, kNoSocket); }

private:
    native_t fd_;
};

struct AddressListFree {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListFree>;

// poll takes an int of milliseconds: a deadline already passed (negative) becomes 0, so poll only
// checks, and large bounds are capped to fit; 2500 ms stays 2500.
int clamp_ms(std::chrono::milliseconds d) {
    if (d.count() < 0) return 0;
    if (d.count() > 1'000'000'000) return 1'000'000'000;
    return static_cast<int>(d.count());
}

}  // namespace

TcpStream::~TcpStream() { close(); }

Result<void, std::string> TcpStream::connect(const std::string& host, const std::string& port,
                                             std::chrono::milliseconds timeout) {
    ensure_init();
    // A stream reused for a new connection first drops its old socket.
    close();
    // One deadline for all addresses: the timeout bounds the whole connect, and later addresses
    // get only the time left.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    addrinfo hints{};
    // AF_UNSPEC lets the resolver return both IPv4 and IPv6 addresses, tried in its order.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    const AddressList list(found);
    if (rc != 0 || !list) {
#ifdef _WIN32
        return unexpected(std::string("cannot resolve ") + host + ": " + error_text(rc));
#else
        return unexpected(std::string("cannot resolve ") + host + ": " + ::gai_strerror(rc));
#endif
    }
    // Holds the reason of the last failed address; reported only when none connects.
    std::string failure = "No connection could be made";
    for (addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
        CandidateSocket candidate(::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol));
        if (!candidate) {
            failure = error_text(last_error());
            continue;
        }
        const native_t fd = candidate.get();
#ifdef _WIN32
        u_long non_blocking = 1;
        // FIONBIO is an unsigned constant; ioctlsocket takes it as a long.
        ioctlsocket(fd, static_cast<long>(FIONBIO), &non_blocking);
#else
        // Non-blocking so that connect returns at once and poll can bound the wait.
        int flags = ::fcntl(fd, F_GETFL, 0);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
#endif
        rc = ::connect(fd, ai->ai_addr, static_cast<socklen_t>(ai->ai_addrlen));
        bool ok = rc == 0;
        if (!ok) {
            int err = last_error();
#ifdef _WIN32
            bool in_progress = err == WSAEWOULDBLOCK;
#else
            bool in_progress = err == EINPROGRESS;
#endif
            if (!in_progress) {
                failure = error_text(err);
                continue;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
            // Writable means the connect attempt finished, successfully or not; SO_ERROR tells
            // which.
            int ready = poll_fd(fd, POLLOUT, clamp_ms(left));
            // A timed-out address moves on to the next, which then gets a zero wait once the
            // deadline has passed.
            if (ready == 0) {
                failure = "No connection within " + std::to_string(timeout.count()) + " ms (connect timed out)";
                continue;
            }
            int so_error = 0;
            socklen_t len = sizeof so_error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len);
            if (ready < 0 || so_error != 0) {
                // The socket's own error is preferred; a failed poll leaves so_error 0 and falls
                // back to the last error.
                failure = error_text(so_error ? so_error : last_error());
                continue;
            }
            ok = true;
        }
#ifdef _WIN32
        // Back to blocking, since write_all relies on SO_SNDTIMEO and read_some on blocking recv
        // after poll.
        non_blocking = 0;
        ioctlsocket(fd, static_cast<long>(FIONBIO), &non_blocking);
#else
        ::fcntl(fd, F_SETFL, flags);
#endif
        // TCP_NODELAY sends small framed requests at once instead of holding them back to
        // coalesce.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
#ifdef _WIN32
        DWORD send_timeout_ms = static_cast<DWORD>(write_timeout.count());
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&send_timeout_ms),
                     sizeof send_timeout_ms);
#else
        // SO_SNDTIMEO takes a timeval on POSIX: 2500 ms becomes 2 s and 500000 µs.
        timeval send_timeout{};
        send_timeout.tv_sec = static_cast<long>(write_timeout.count() / 1000);
        send_timeout.tv_usec = static_cast<long>((write_timeout.count() % 1000) * 1000);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
#endif
        // fd_ is a long long so it can hold both a SOCKET and an int; releasing keeps the
        // candidate from closing it.
        fd_ = static_cast<long long>(candidate.release());
        return {};
    }
    return unexpected(failure);
}

Result<void, std::string> TcpStream::write_all(const std::string& bytes) {
    if (fd_ < 0) return unexpected(std::string("No connection (socket closed)"));
    native_t fd = static_cast<native_t>(fd_);
    std::size_t off = 0;
    // send may take only part of the bytes, so it is repeated from the offset until all are
    // written.
    while (off < bytes.size()) {
#ifdef _WIN32
        int n = ::send(fd, bytes.data() + off, static_cast<int>(bytes.size() - off), 0);
#else
        // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE
        // signal.
        ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
#endif
        if (n < 0) {
            int err = last_error();
#ifndef _WIN32
            if (err == EINTR) continue;
            // With SO_SNDTIMEO set, a send that cannot proceed within the bound fails with EAGAIN
            // or EWOULDBLOCK.
            if (err == EAGAIN || err == EWOULDBLOCK)
                return unexpected("write timed out after " + std::to_string(write_timeout.count()) + " ms");
#endif
            return unexpected(error_text(err));
        }
        off += static_cast<std::size_t>(n);
    }
    return {};
}

long TcpStream::read_some(char* buf, std::size_t len, std::chrono::milliseconds timeout, std::string& error) {
    if (fd_ < 0) {
        error = "No connection (socket closed)";
        return -1;
    }
    native_t fd = static_cast<native_t>(fd_);
    // A negative timeout skips poll, so recv waits until data arrives, the peer ends the stream or
    // shutdown is called.
    if (timeout.count() >= 0) {
        int ready = poll_fd(fd, POLLIN, clamp_ms(timeout));
        if (ready == 0) return -2;
        if (ready < 0) {
            error = error_text(last_error());
            return -1;
        }
    }
    for (;;) {
#ifdef _WIN32
        int n = ::recv(fd, buf, static_cast<int>(len), 0);
#else
        ssize_t n = ::recv(fd, buf, len, 0);
#endif
        // 0 is the peer's end of stream and is returned as is.
        if (n >= 0) return static_cast<long>(n);
        int err = last_error();
#ifndef _WIN32
        if (err == EINTR) continue;
#endif
        (void)is_reset;
        error = error_text(err);
        return -1;
    }
}

// Leaves fd_ set, so the descriptor stays valid for a thread still blocked in read_some; close
// releases it.
void TcpStream::shutdown() {
    if (fd_ < 0) return;
#ifdef _WIN32
    ::shutdown(static_cast<native_t>(fd_), SD_BOTH);
#else
    ::shutdown(static_cast<native_t>(fd_), SHUT_RDWR);
#endif
}

void TcpStream::close() {
    if (fd_ < 0) return;
    close_native(static_cast<native_t>(fd_));
    // Resetting to -1 makes a second close, and the destructor after close, do nothing.
    fd_ = -1;
}

}  // namespace vossmark::ibkr::tws
