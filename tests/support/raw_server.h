// A raw TCP server on 127.0.0.1 for replies and timings no well-behaved HTTP server
// produces: a peer that stalls before or after its headers, drips a body byte by
// byte, never ends its body, answers with a huge reply or closes before answering.
// A connection is played either by a fixed script of steps:
//
//   testsupport::RawServer srv(testsupport::RawServer::Script()
//                                  .ReadHead()
//                                  .Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n")
//                                  .Drip("hello", std::chrono::milliseconds(50)));
//
// or by a function that drives the connection itself:
//
//   testsupport::RawServer srv([](testsupport::RawServer::Conn& c) {
//     testsupport::RawRequest req;
//     if (c.ReadRequest(&req)) c.Hold();   // read the request, never answer
//   });
//
// Each connection runs in its own thread; the connection is closed when the script
// or function ends (or, after Again(), when the client goes away). Destroying the
// server cuts every connection and ends every pause at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/sockets.h"

namespace testsupport {

// One request as the server read it (the body only when it was read).
struct RawRequest {
  std::string method, target, head, body;
};

// The head of a reply: "HTTP/1.1 STATUS\r\n" then the header lines, then a blank line.
std::string ReplyHead(std::string_view status, std::initializer_list<std::string_view> headers = {});

class RawServer {
 public:
  // One accepted connection. Every call returns false (or returns at once) once the
  // client is gone or the server is being destroyed.
  class Conn {
   public:
    // Reads up to the end of the request head (the blank line), leaving any body unread.
    bool ReadHead(RawRequest* out = nullptr);
    // Reads one whole request: its head, then a body of Content-Length bytes or a
    // chunked body.
    bool ReadRequest(RawRequest* out = nullptr);
    bool Send(std::string_view bytes);
    // Sends `bytes` one byte at a time with `gap` before each.
    bool Drip(std::string_view bytes, std::chrono::milliseconds gap);
    // Sends nothing for `pause`; false when the server stopped meanwhile.
    bool Pause(std::chrono::milliseconds pause);
    // Sends `block` again and again until `total` bytes left (the last block cut to
    // fit); total 0 sends until the client goes away: an endless body.
    bool Repeat(std::string_view block, std::uint64_t total = 0);
    // Waits, reading nothing, until the client closes or the server is destroyed.
    void Hold();
    // Closes the connection now, in order.
    void Close();
    // Ends the connection with a reset instead of an orderly close when the
    // function returns.
    void Reset() { reset_ = true; }

   private:
    friend class RawServer;
    Conn(RawServer& owner, int fd) : owner_(owner), fd_(fd) {}
    // Appends what the client sends next; false when it closed or the server stops.
    bool Fill();
    RawServer& owner_;
    int fd_;
    bool reset_ = false;
    std::string buffered_;  // bytes read past the last request
  };
  using Handler = std::function<void(Conn&)>;

  class Script {
   public:
    Script& ReadHead();
    Script& ReadRequest();
    Script& Send(std::string bytes);
    Script& Drip(std::string bytes, std::chrono::milliseconds gap);
    // Sends nothing for `pause`; by default until the server is destroyed.
    Script& Stall(std::chrono::milliseconds pause = std::chrono::hours(24));
    Script& Repeat(std::string block, std::uint64_t total = 0);
    Script& Hold();
    // Plays the script again from its first step on the same connection, as a
    // kept-alive connection does; put it last.
    Script& Again();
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
    void Play(Conn& conn) const;
    std::vector<Step> steps_;
  };

  explicit RawServer(Handler handler);
  explicit RawServer(Script script);
  // Reads the request head, sends `reply` and closes.
  explicit RawServer(std::string reply);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const;
  // "SCHEME://127.0.0.1:port" followed by path. An https address reaches a peer
  // that speaks no TLS: the client's handshake gets no answer.
  std::string URL(const std::string& path = "/", const std::string& scheme = "http") const;
  // "127.0.0.1:port"
  std::string Address() const;
  // The request heads read so far, in the order they were completed.
  std::vector<std::string> requests() const;
  // The requests read so far, with their bodies where they were read.
  std::vector<RawRequest> received() const;
  int connections() const;
  // Bytes written to clients so far.
  std::uint64_t bytes_sent() const { return bytes_sent_.load(); }

 private:
  void Serve(int fd);

  Handler handler_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> bytes_sent_{0};
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::vector<RawRequest> requests_;
  std::unique_ptr<Acceptor> acceptor_;  // last: it serves with the members above
};

}  // namespace testsupport
