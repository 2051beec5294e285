/*
 * Serves canned HTTP replies on loopback ports for tests. LoopbackHttpServer binds a free port,
 * and one thread runs Serve, which accepts one client at a time and hands it to Answer. The reply
 * table and request log are shared with the test's thread under mutex_. Set fills the table,
 * Requests reads the log, and the destructor raises stop_, which Serve and Wait both check.
 * LoopbackHttpsServer instead runs openssl s_server in a temporary folder and writes each reply as
 * a file there.
 */
#include "support/loopback_http.hpp"

#include "support/child_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

namespace platform {

LoopbackHttpServer::Reply LoopbackHttpServer::Reply::Redirect(const std::string& location, const std::string& status) {
  Reply reply;
  reply.status = status;
  reply.body = "moved";
  reply.headers.push_back("Location: " + location);
  return reply;
}

std::string LoopbackHttpServer::Reply::Text(std::size_t bodyBytes) const {
  // Content-Length always gives the whole body, so fewer bodyBytes make a reply that ends early:
  // with body "abcdef" and 3 bytes, the client is told 6 bytes but gets only "abc".
  std::string text = "HTTP/1.0 " + status + "\r\nContent-Type: application/octet-stream\r\n";
  for (const auto& line : headers) text += line + "\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  text += body.substr(0, std::min(bodyBytes, body.size()));
  return text;
}

LoopbackHttpServer::LoopbackHttpServer() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return;
  const int yes = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // The zeroed address leaves port 0, so bind takes a free port, and getsockname then reports it.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 8) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(s);
    return;
  }
  listen_ = s;
  port_ = ntohs(addr.sin_port);
  // The thread starts only once listen_ and port_ are set, because Serve reads them.
  thread_ = std::thread([this] { Serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  stop_ = true;
  // Joining before the close keeps Serve from polling a closed socket; Serve notices stop_ within
  // one 50 ms poll.
  if (thread_.joinable()) thread_.join();
  if (listen_ >= 0) ::close(listen_);
}

std::string LoopbackHttpServer::Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LoopbackHttpServer::Set(const std::string& pathAndQuery, Reply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  replies_[pathAndQuery] = std::move(reply);
}

std::vector<std::string> LoopbackHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool LoopbackHttpServer::Wait(std::chrono::milliseconds delay) const {
  const auto until = std::chrono::steady_clock::now() + delay;
  while (std::chrono::steady_clock::now() < until) {
    if (stop_) return false;
    // Sleeping in 10 ms steps lets the destructor cut a long delay short.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !stop_;
}

void LoopbackHttpServer::Serve() {
  while (!stop_) {
    pollfd p{listen_, POLLIN, 0};
    // The timeout lets the loop recheck stop_ while no one connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    Answer(client);
    ::close(client);
  }
}

void LoopbackHttpServer::Answer(int client) {
  std::string request;
  char buf[1024];
  // Reads until the blank line that ends the headers, up to 16384 bytes, and gives up when the
  // client is silent for 2 s or closes.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
    pollfd p{client, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return;
    const ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) return;
    request.append(buf, static_cast<std::size_t>(n));
  }
  const std::size_t start = request.find(' ') + 1;
  // The path is the text between the first two spaces, so "GET /a?b=1 HTTP/1.0" gives "/a?b=1".
  const std::string path = request.substr(start, request.find(' ', start) - start);

  Reply reply;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every path is logged, whether or not a reply was set for it.
    requests_.push_back(path);
    auto it = replies_.find(path);
    if (it != replies_.end()) {
      // The reply is copied so that the lock is released before any delay, leaving Set and
      // Requests free meanwhile.
      reply = it->second;
    } else {
      reply.status = "404 Not Found";
      reply.body = "<html>not here</html>";
    }
  }
  // A stop during the delay drops the connection without an answer.
  if (!Wait(reply.delay)) return;
  const std::size_t bodyBytes = reply.cutAfter ? std::min(*reply.cutAfter, reply.body.size()) : reply.body.size();
  const std::string response = reply.Text(bodyBytes);
  std::size_t sent = 0;
  while (sent < response.size()) {
    // MSG_NOSIGNAL turns a client that has gone away into a failed send instead of a SIGPIPE.
    const ssize_t n = ::send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// --- HTTPS ----------------------------------------------------------------------

namespace {

// The exit code of a program that StartProgram started; -1 when it did not
// end normally.
int WaitFor(pid_t pid) {
  const int status = WaitChild(pid);
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

LoopbackHttpsServer::LoopbackHttpsServer() {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "plexisync-https-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    error_ = "cannot make a folder for the https server";
    return;
  }
  dir_ = pattern;
  std::error_code ec;
  fs::create_directories(fs::path(dir_) / "www", ec);
  const pid_t req =
      StartProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                    "-keyout", dir_ + "/key.pem", "-out", dir_ + "/cert.pem"},
                   dir_, -1);
  if (req < 0 || WaitFor(req) != 0) {
    error_ = "openssl could not make a certificate (is the openssl program installed?)";
    return;
  }
  int pipeFds[2];
  // O_CLOEXEC keeps both ends out of other children; dup2 in StartProgram still gives the write
  // end to s_server as its standard output.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    error_ = "cannot make a pipe";
    return;
  }
  pid_ = StartProgram({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", dir_ + "/cert.pem", "-key",
                       dir_ + "/key.pem", "-HTTP"},
                      dir_ + "/www", pipeFds[1]);
  ::close(pipeFds[1]);
  out_ = pipeFds[0];
  if (pid_ < 0) {
    error_ = "cannot start openssl s_server";
    return;
  }
  // It says "ACCEPT 127.0.0.1:<port>" once it listens.
  std::string said;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    const auto at = said.find("ACCEPT ");
    const auto end = at == std::string::npos ? std::string::npos : said.find('\n', at);
    if (end != std::string::npos) {
      const std::string line = said.substr(at, end - at);
      port_ = std::atoi(line.substr(line.rfind(':') + 1).c_str());
      break;
    }
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    // End of file or an error means that s_server stopped before it listened.
    if (n <= 0) break;
    said.append(buf, static_cast<std::size_t>(n));
  }
  // The error keeps everything s_server printed, to show why it did not start.
  if (port_ <= 0) error_ = "openssl s_server did not start: " + said;
}

LoopbackHttpsServer::~LoopbackHttpsServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // Waiting reaps the terminated server before its folder is removed.
    WaitFor(pid_);
  }
  if (out_ >= 0) ::close(out_);
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string LoopbackHttpsServer::Base() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::string LoopbackHttpsServer::CaFile() const { return dir_ + "/cert.pem"; }

void LoopbackHttpsServer::Set(const std::string& pathAndQuery, const LoopbackHttpServer::Reply& reply) {
  namespace fs = std::filesystem;
  // Leading slashes are dropped so that the file lands inside www, so "/a/b" becomes www/a/b.
  const fs::path file = fs::path(dir_) / "www" / pathAndQuery.substr(pathAndQuery.find_first_not_of('/'));
  fs::create_directories(file.parent_path());
  // The file holds the whole response text, status line and headers included; delay and cutAfter
  // play no part here.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << reply.Text(reply.body.size());
}

}  // namespace platform
