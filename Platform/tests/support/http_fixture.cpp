#include "http_fixture.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/base64.h"

namespace platform::test {
namespace {

constexpr auto kIoBound = std::chrono::seconds(10);

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string BasicToken(const std::string& user, const std::string& password) {
  const std::string pair = user + ":" + password;
  return "Basic " + Base64Encode(std::span<const std::uint8_t>(
                        reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size()));
}

}  // namespace

std::string HttpFixture::Request::Header(const std::string& name) const {
  const std::string wanted = Lower(name);
  for (const auto& [key, value] : headers) {
    if (Lower(key) == wanted) return value;
  }
  return {};
}

HttpFixture::HttpFixture() {
  listener_ = ListenLoopback(port_);
  if (listener_ < 0) throw std::runtime_error("HttpFixture: cannot listen on 127.0.0.1");
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

HttpFixture::~HttpFixture() {
  stop_.Signal();
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
  close(listener_);
}

std::string HttpFixture::Url(const std::string& path, const std::string& credentials) const {
  return "http://" + (credentials.empty() ? "" : credentials + "@") + "127.0.0.1:" +
         std::to_string(port_) + path;
}

void HttpFixture::AddRoute(const std::string& path, Route route) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(route);
}

void HttpFixture::AddFileRoute(const std::string& path, const std::filesystem::path& file,
                               const std::string& contentType) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  Route route;
  route.body = bytes.str();
  route.contentType = contentType;
  AddRoute(path, std::move(route));
}

void HttpFixture::RequireBasic(const std::string& user, const std::string& password) {
  std::lock_guard lock(mutex_);
  basic_ = std::make_pair(user, password);
}

void HttpFixture::Script(const std::string& path, std::string rawAnswer) {
  std::lock_guard lock(mutex_);
  scripts_[path].push_back(std::move(rawAnswer));
}

void HttpFixture::ScriptConnect(std::string rawAnswer) {
  std::lock_guard lock(mutex_);
  connectScripts_.push_back(std::move(rawAnswer));
}

std::vector<HttpFixture::Request> HttpFixture::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool HttpFixture::WaitForRequests(size_t count, std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return logged_.wait_for(lock, bound, [&] { return requests_.size() >= count; });
}

std::string HttpFixture::Answer(int status, const std::string& reason,
                                const std::vector<std::pair<std::string, std::string>>& headers,
                                const std::string& body) {
  std::string out = "HTTP/1.0 " + std::to_string(status) + " " + reason + "\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  return out + body;
}

std::string HttpFixture::HttpDate(std::time_t time) {
  std::tm tm{};
  gmtime_r(&time, &tm);
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return text;
}

void HttpFixture::AcceptLoop() {
  for (;;) {
    pollfd p[2] = {{listener_, POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
    if (poll(p, 2, -1) < 0) continue;
    if (p[1].revents & POLLIN) return;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] {
      Serve(fd);
      close(fd);
    });
  }
}

void HttpFixture::Serve(int fd) {
  // A scripted answer to a CONNECT keeps the connection for the client's
  // next request, as a proxy does after a 407.
  std::string data;
  while (ServeOne(fd, data)) {
  }
}

bool HttpFixture::ServeOne(int fd, std::string& data) {
  // The request head, then a body of Content-Length bytes.
  size_t headEnd;
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    if (!WaitReady(fd, POLLIN, stop_, kIoBound)) return false;
    bool closed = false;
    const std::string more = ReceiveSome(fd, std::chrono::milliseconds(0), closed);
    if (closed) return false;
    data += more;
    if (data.size() > (1 << 20)) return false;
  }
  Request request;
  std::istringstream head(data.substr(0, headEnd));
  std::string line;
  std::getline(head, line);
  std::istringstream first(line);
  first >> request.method >> request.path >> request.version;
  while (std::getline(head, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    request.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  request.body = data.substr(headEnd + 4);
  data.clear();
  const std::string lengthText = request.Header("Content-Length");
  const size_t length = lengthText.empty() ? 0 : std::stoul(lengthText);
  while (request.body.size() < length) {
    if (!WaitReady(fd, POLLIN, stop_, kIoBound)) break;
    bool closed = false;
    const std::string more = ReceiveSome(fd, std::chrono::milliseconds(0), closed);
    if (closed) break;
    request.body += more;
  }
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  logged_.notify_all();

  if (request.method == "CONNECT") {
    std::string scripted;
    {
      std::lock_guard lock(mutex_);
      if (!connectScripts_.empty()) {
        scripted = connectScripts_.front();
        connectScripts_.erase(connectScripts_.begin());
      }
    }
    if (!scripted.empty()) return SendAll(fd, scripted);
    Relay(fd, request.path);
    return false;
  }

  Route route;
  bool found = false;
  std::string scripted;
  std::optional<std::pair<std::string, std::string>> basic;
  {
    std::lock_guard lock(mutex_);
    auto script = scripts_.find(request.path);
    if (script != scripts_.end() && !script->second.empty()) {
      scripted = script->second.front();
      script->second.erase(script->second.begin());
    }
    const auto it = routes_.find(request.path);
    if (it != routes_.end()) {
      route = it->second;
      found = true;
    }
    basic = route.basic ? route.basic : basic_;
  }
  if (!scripted.empty()) {
    SendAll(fd, scripted);
    return false;
  }
  if (!found) {
    SendAll(fd, Answer(404, "Not Found", {{"Content-Type", "text/plain"}}, "not found\n"));
    return false;
  }
  if (basic && request.Header("Authorization") != BasicToken(basic->first, basic->second)) {
    SendAll(fd, Answer(401, "Unauthorized",
                       {{"WWW-Authenticate", "Basic realm=\"" + route.realm + "\""},
                        {"Content-Type", "text/plain"}},
                       "unauthorized\n"));
    return false;
  }
  std::string head200 = "HTTP/1.0 200 OK\r\nContent-Type: " + route.contentType + "\r\n";
  if (!route.lastModified.empty()) head200 += "Last-Modified: " + route.lastModified + "\r\n";
  if (!route.withoutLength) head200 += "Content-Length: " + std::to_string(route.body.size()) + "\r\n";
  head200 += "Connection: close\r\n\r\n";
  if (!SendAll(fd, head200) || request.method == "HEAD") return false;
  std::string body = route.body;
  if (route.cutAfter) body.resize(std::min(body.size(), *route.cutAfter));
  if (route.slowPieces > 1) {
    const size_t piece = (body.size() + route.slowPieces - 1) / route.slowPieces;
    for (size_t at = 0; at < body.size(); at += piece) {
      if (at > 0) {
        // The pause between pieces; ends early when the fixture stops, or
        // when the test lets the transfer go.
        pollfd p[2] = {{stop_.fd(), POLLIN, 0},
                       {route.release ? route.release->fd() : -1, POLLIN, 0}};
        if (poll(p, 2, static_cast<int>(route.pause.count())) > 0 && p[0].revents) return false;
      }
      if (!SendAll(fd, std::string_view(body).substr(at, piece))) return false;
    }
    return false;
  }
  SendAll(fd, body);
  return false;
}

void HttpFixture::Relay(int client, const std::string& target) {
  const size_t colon = target.rfind(':');
  const std::string host = colon == std::string::npos ? target : target.substr(0, colon);
  int port = 0;
  try {
    port = colon == std::string::npos ? 0 : std::stoi(target.substr(colon + 1));
  } catch (...) {
  }
  // Only targets on this machine: the fixture never opens a way out.
  if ((host != "127.0.0.1" && host != "localhost") || port <= 0 || port > 65535) {
    SendAll(client, Answer(403, "Forbidden"));
    return;
  }
  const int upstream = ConnectLoopback(static_cast<std::uint16_t>(port));
  if (upstream < 0) {
    SendAll(client, Answer(502, "Bad Gateway"));
    return;
  }
  SendAll(client, "HTTP/1.0 200 Connection established\r\n\r\n");
  for (;;) {
    pollfd p[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
    if (poll(p, 3, static_cast<int>(std::chrono::milliseconds(kIoBound).count())) <= 0) break;
    if (p[2].revents & POLLIN) break;
    bool closed = false;
    if (p[0].revents) {
      const std::string bytes = ReceiveSome(client, std::chrono::milliseconds(0), closed);
      if (closed || !SendAll(upstream, bytes)) break;
    }
    if (p[1].revents) {
      const std::string bytes = ReceiveSome(upstream, std::chrono::milliseconds(0), closed);
      if (closed || !SendAll(client, bytes)) break;
    }
  }
  close(upstream);
}

}  // namespace platform::test
