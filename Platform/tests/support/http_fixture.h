// An in-process HTTP/1.0 server on 127.0.0.1 for the tests of every HTTP
// client of the system: static routes (in memory or from a file) with
// Content-Type, Last-Modified and Content-Length; HEAD; Basic
// authentication per route or for every route; scripted answers per path,
// served in order; routes without Content-Length, slow routes and cut
// routes; CONNECT relayed to a target on 127.0.0.1; and a log of every
// request. Requests in HTTP/1.1 form are answered as HTTP/1.0 with
// "Connection: close". Stops in its destructor within a bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "loopback_sockets.h"

namespace platform::test {

class HttpFixture {
 public:
  struct Route {
    std::string body;
    std::string contentType = "application/octet-stream";
    std::string lastModified;  // an HTTP date; empty sends none
    bool withoutLength = false;  // no Content-Length: the body ends with the close
    std::optional<size_t> cutAfter;  // announce the whole body, close after this many bytes
    int slowPieces = 0;              // the body in this many pieces ...
    std::chrono::milliseconds pause{20};  // ... with this pause between them
    // With slowPieces: a pause also ends, and every later one at once, when
    // this is signalled (a transfer the test holds and then lets go).
    std::shared_ptr<StopSignal> release;
    std::optional<std::pair<std::string, std::string>> basic;  // user, password
    std::string realm = "zltest";
  };

  struct Request {
    std::string method, path, version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The first header of that name (any case), or empty.
    std::string Header(const std::string& name) const;
  };

  HttpFixture();
  ~HttpFixture();
  HttpFixture(const HttpFixture&) = delete;
  HttpFixture& operator=(const HttpFixture&) = delete;

  std::uint16_t Port() const { return port_; }
  // "http://127.0.0.1:<port><path>", with "user:password@" when given.
  std::string Url(const std::string& path, const std::string& credentials = "") const;

  void AddRoute(const std::string& path, Route route);
  // A route whose body is the file's bytes, read now.
  void AddFileRoute(const std::string& path, const std::filesystem::path& file,
                    const std::string& contentType = "application/octet-stream");
  // Basic authentication for every route that has none of its own.
  void RequireBasic(const std::string& user, const std::string& password);
  // Raw answers for a path (status line, headers, body), served in order
  // before the route; each answer ends its connection.
  void Script(const std::string& path, std::string rawAnswer);
  // Answers a CONNECT with this raw answer instead of relaying (once each,
  // in order). The connection stays for the client's next request, as a
  // proxy keeps it after a 407.
  void ScriptConnect(std::string rawAnswer);

  std::vector<Request> Requests() const;
  // Waits (bounded) until at least `count` requests were logged.
  bool WaitForRequests(size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10));

  // "HTTP/1.0 <status> <reason>" with the headers, Content-Length and body.
  static std::string Answer(int status, const std::string& reason,
                            const std::vector<std::pair<std::string, std::string>>& headers = {},
                            const std::string& body = "");
  // An RFC 7231 date ("Sun, 06 Nov 1994 08:49:37 GMT").
  static std::string HttpDate(std::time_t time);

 private:
  void AcceptLoop();
  void Serve(int fd);
  // One request; true when the connection serves another.
  bool ServeOne(int fd, std::string& data);
  void Relay(int client, const std::string& target);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  StopSignal stop_;
  mutable std::mutex mutex_;
  std::condition_variable logged_;
  std::map<std::string, Route> routes_;
  std::map<std::string, std::vector<std::string>> scripts_;
  std::vector<std::string> connectScripts_;
  std::optional<std::pair<std::string, std::string>> basic_;
  std::vector<Request> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace platform::test
