// A loopback peer that misbehaves on purpose, for the tests of what the client does
// when a manager stalls, drips, never ends its body, closes the connection before
// replying or sends replies no server should. Plain TCP on 127.0.0.1, port 0; an
// https address to it stalls in the TLS handshake, since the peer speaks no TLS.
//
//   httptest::HostilePeer peer([](httptest::HostilePeer::Conn& c) {
//     httptest::RawRequest req;
//     if (c.ReadRequest(&req)) c.Hold();   // read the request, never answer
//   });
//   client.Do(ctx, {.url = peer.URL("/x")});
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httptest {

// One request as the peer read it.
struct RawRequest {
  std::string method, target, head, body;
};

class HostilePeer {
 public:
  // One accepted connection, handed to the script on its own thread.
  class Conn {
   public:
    // Reads one request: its head, then a body of Content-Length bytes or a chunked
    // body. False when the client closed first or the peer is stopping.
    bool ReadRequest(RawRequest* out);
    // Reads the head only, leaving any body unread.
    bool ReadHead(RawRequest* out);
    // False once the client is gone.
    bool Send(std::string_view bytes);
    // Sends bytes one at a time with `pause` between them.
    bool Drip(std::string_view bytes, std::chrono::milliseconds pause);
    // Sends filler bytes until the client goes away.
    void Endless();
    // Waits without reading or writing until the client closes or the peer stops.
    void Hold();
    // Closes the connection now.
    void Close();

   private:
    friend class HostilePeer;
    bool Fill();
    int fd_ = -1;
    std::string buffered_;
    HostilePeer* owner_ = nullptr;
  };
  using Script = std::function<void(Conn&)>;

  explicit HostilePeer(Script script);
  ~HostilePeer();
  HostilePeer(const HostilePeer&) = delete;
  HostilePeer& operator=(const HostilePeer&) = delete;

  int port() const { return port_; }
  // scheme://127.0.0.1:PORT followed by path.
  std::string URL(const std::string& path = "/", const std::string& scheme = "http") const;
  // 127.0.0.1:PORT
  std::string Address() const;
  // Connections accepted so far.
  int connections() const { return accepted_.load(); }
  // Every request read by a script, in the order they were read.
  std::vector<RawRequest> requests() const;

 private:
  void Accept();
  Script script_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  mutable std::mutex mu_;
  std::vector<RawRequest> requests_;
  std::vector<int> open_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// The head of a reply: "HTTP/1.1 STATUS\r\n" then the header lines, then a blank line.
std::string ReplyHead(std::string_view status, std::initializer_list<std::string_view> headers = {});

}  // namespace httptest
