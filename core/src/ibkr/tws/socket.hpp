#pragma once
// A blocking TCP stream for the TWS client: connect with a bound, write with
// a bound, blocking reads that `shutdown` (from any thread) wakes up. Error
// texts are the operating system's own, so that callers can recognise a
// refused or reset connection.

#include <chrono>
#include <cstddef>
#include <string>

#include "model/result.hpp"

namespace vossmark::ibkr::tws {

class TcpStream {
public:
    TcpStream() = default;
    ~TcpStream();
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    // Connects to host:port within `timeout`. Error: the socket layer's text.
    Result<void, std::string> connect(const std::string& host, const std::string& port,
                                      std::chrono::milliseconds timeout);

    // Writes all bytes; sends are bounded by `write_timeout`.
    Result<void, std::string> write_all(const std::string& bytes);

    // Reads what is available, blocking up to `timeout` (negative: no bound).
    // Returns the byte count, 0 at the peer's end of stream; -1 with `error`
    // set on failure; -2 when the bound passed.
    long read_some(char* buf, std::size_t len, std::chrono::milliseconds timeout, std::string& error);

    // Wakes up blocked reads and ends the stream in both directions.
    void shutdown();
    void close();
    bool is_open() const { return fd_ >= 0; }

    std::chrono::milliseconds write_timeout{10'000};

private:
    long long fd_ = -1;
};

}  // namespace vossmark::ibkr::tws
