#pragma once
// Test support: a socket file at a path, as a program listening there makes
// one: an AF_UNIX stream socket bound to the path, closed when the object goes
// away (the file stays, as it does after such a program ends).

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace vossmark_test {

class SocketFile {
public:
    explicit SocketFile(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (fd_ < 0) throw std::runtime_error("socket failed");
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string& name = path.native();
        if (name.size() < sizeof address.sun_path) {
            std::memcpy(address.sun_path, name.c_str(), name.size());
            if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return;
        }
        ::close(fd_);
        throw std::runtime_error("cannot bind a socket to " + name);
    }
    ~SocketFile() { ::close(fd_); }
    SocketFile(const SocketFile&) = delete;
    SocketFile& operator=(const SocketFile&) = delete;

private:
    int fd_;
};

}  // namespace vossmark_test
