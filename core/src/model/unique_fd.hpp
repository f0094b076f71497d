#pragma once
// Owners of open files: UniqueFd for a file descriptor, UniqueFile for a C
// stream. Each closes its file once, when the owner goes (or is reset).
// UniqueFd's close on destruction or reset keeps errno as it was, so that a
// failure's error number survives the clean-up of its path.

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vossmark {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }

    // Closes the descriptor held (errno kept) and holds `fd` instead.
    void reset(int fd = -1) {
        const int old = std::exchange(fd_, fd);
        if (old < 0) return;
        const int saved = errno;
        close_descriptor(old);
        errno = saved;
    }

    // Closes now and reports the close's own outcome (0, or -1 with errno set).
    int close() {
        const int old = std::exchange(fd_, -1);
        return old < 0 ? 0 : close_descriptor(old);
    }

private:
    static int close_descriptor(int fd) {
#ifdef _WIN32
        return ::_close(fd);
#else
        return ::close(fd);
#endif
    }

    int fd_ = -1;
};

struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileClose>;

}  // namespace vossmark
