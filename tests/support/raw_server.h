// A raw TCP server on 127.0.0.1 that plays a fixed script on every connection, for
// replies and timings no well-behaved HTTP server produces: a peer that stalls
// before or after its headers, drips a body byte by byte, never ends its body,
// answers with a huge reply or closes before answering.
//
//   testsupport::RawServer srv(testsupport::RawServer::Script()
//                                  .ReadHead()
//                                  .Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n")
//                                  .Drip("hello", std::chrono::milliseconds(50)));
//   client.Do({.url = srv.URL("/x")});
//
// Each connection runs in its own thread; the connection is closed when the script
// ends (or, after Again(), when the client goes away). Destroying the server cuts
// every connection and ends every pause at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class RawServer {
 public:
  class Script {
   public:
    // Reads up to the end of the request head (the blank line); the connection
    // ends when the client closes first.
    Script& ReadHead();
    // Reads one whole request: its head, then a body of Content-Length bytes or a
    // chunked body.
    Script& ReadRequest();
    Script& Send(std::string bytes);
    // Sends `bytes` one byte at a time with `gap` before each.
    Script& Drip(std::string bytes, std::chrono::milliseconds gap);
    // Sends nothing for `pause`; by default until the server is destroyed.
    Script& Stall(std::chrono::milliseconds pause = std::chrono::hours(24));
    // Sends `block` again and again until `total` bytes left (the last block cut to
    // fit); total 0 sends until the client goes away: an endless body.
    Script& Repeat(std::string block, std::uint64_t total = 0);
    // Waits, reading nothing, until the client closes or the server is destroyed.
    Script& Hold();
    // Plays the script again from its first step on the same connection, as a
    // kept-alive connection does; put it last.
    Script& Again();
    // Ends the connection with a reset instead of an orderly close.
    Script& Reset();

   private:
    friend class RawServer;
    enum class Kind { kReadHead, kReadRequest, kSend, kDrip, kStall, kRepeat, kHold, kAgain, kReset };
    struct Step {
      Kind kind;
      std::string bytes;
      std::chrono::milliseconds pause{0};
      std::uint64_t total = 0;
    };
    std::vector<Step> steps_;
  };

  explicit RawServer(Script script);
  // Reads the request head, sends `reply` and closes.
  explicit RawServer(std::string reply);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  // "SCHEME://127.0.0.1:port" followed by path. An https address reaches a peer
  // that speaks no TLS: the client's handshake gets no answer.
  std::string URL(const std::string& path = "/", const std::string& scheme = "http") const;
  // "127.0.0.1:port"
  std::string Address() const;
  // The request heads read so far, in the order they were completed.
  std::vector<std::string> requests() const;
  int connections() const { return connections_.load(); }
  // Bytes written to clients so far.
  std::uint64_t bytes_sent() const { return bytes_sent_.load(); }

 private:
  void AcceptLoop();
  void Play(int fd);
  bool SendAll(int fd, const char* data, std::size_t n);
  // Appends what the client sends next to `buffered`; false when it closed or the
  // server stops.
  bool Fill(int fd, std::string& buffered);
  // Reads a request head (and with `body`, its body) out of `buffered`.
  bool ReadRequest(int fd, std::string& buffered, bool body);
  // Waits until the client closes or the server stops.
  void Hold(int fd);
  // Waits `pause` or until the server stops; false when it stopped.
  bool Pause(std::chrono::milliseconds pause);

  Script script_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<std::uint64_t> bytes_sent_{0};
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::vector<std::string> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace testsupport
