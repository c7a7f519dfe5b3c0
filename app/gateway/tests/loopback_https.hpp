#pragma once
// A loopback HTTPS server for tests: Python's standard library serving the files
// of a folder, plus a few routes that misbehave on purpose, behind a server
// certificate signed by a CA made for the test (nothing is committed; the keys
// live in a scratch folder for the server's life). Tests skip where python3 or
// openssl is missing. A test with routes of its own gives its own script defining
// `Handler` (arguments: certificate, key, served folder).
//
//   /<path>              the file <root>/<path>, or 404
//   /drip/<n>            Content-Length n, then one byte every 0.2 s
//   /endless/<n>         n bytes in 64 KiB chunks, no length announced
//   /announced/<n>       Content-Length n, a few bytes, then the end
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

extern char** environ;

namespace quarvel::testing {

// The file server's handler; kLoopbackServe runs it.
inline constexpr const char* kLoopbackServer = R"PY(
import os, ssl, sys, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = sys.argv[3]

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def head(self, status, headers):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
    def do_GET(self):
        parts = self.path.split("?")[0].strip("/").split("/")
        try:
            if parts[0] == "drip":
                n = int(parts[1])
                self.head(200, [("Content-Length", str(n))])
                for _ in range(n):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(0.2)
            elif parts[0] == "endless":
                n = int(parts[1])
                self.head(200, [("Transfer-Encoding", "chunked")])
                piece = b"y" * 65536
                sent = 0
                while sent < n:
                    part = piece[: min(len(piece), n - sent)]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                    sent += len(part)
                self.wfile.write(b"0\r\n\r\n")
            elif parts[0] == "announced":
                self.head(200, [("Content-Length", parts[1])])
                self.wfile.write(b"zzzz")
                self.close_connection = True
            else:
                path = os.path.join(ROOT, *parts)
                if not os.path.isfile(path):
                    self.head(404, [("Content-Length", "0")])
                    return
                with open(path, "rb") as f:
                    body = f.read()
                self.head(200, [("Content-Length", str(len(body)))])
                self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

)PY";

// Serves a handler script's `Handler` class over TLS on a free loopback port,
// printing the port once it listens; ends at the end of its input.
inline constexpr const char* kLoopbackServe = R"PY(
import os, ssl, sys, threading
from http.server import ThreadingHTTPServer

server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = ctx.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
server.serve_forever()
)PY";

class LoopbackHttps {
 public:
  // Serves the files under `root`, or the routes of `handler` in place of the file server.
  explicit LoopbackHttps(const std::string& root, std::string_view handler = kLoopbackServer) {
    dir_ = std::filesystem::temp_directory_path() /
           ("quarvel-https-" + std::to_string(::getpid()) + "-" + std::to_string(++serial()));
    std::filesystem::create_directories(dir_);
    const std::string d = dir_.string();
    std::ofstream(dir_ / "leaf.ext") << "subjectAltName=IP:127.0.0.1\n";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    const std::string make =
        "(cd '" + d + "' && openssl req -x509" + ec + "-days 1 -subj '/CN=Quarvel test CA' -keyout ca.key -out ca.pem" +
        " && openssl req" + ec + "-subj /CN=127.0.0.1 -keyout key.pem -out leaf.csr" +
        " && openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 -extfile leaf.ext"
        " -out cert.pem)";
    if (std::system((make + " >/dev/null 2>&1").c_str()) != 0) return;
    std::ofstream(dir_ / "server.py") << handler << kLoopbackServe;

    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::string script = (dir_ / "server.py").string(), cert = d + "/cert.pem", key = d + "/key.pem", served = root;
    char* argv[] = {const_cast<char*>("python3"), script.data(), cert.data(), key.data(), served.data(), nullptr};
    const int rc = posix_spawnp(&pid_, "python3", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_server_ = in[1];
    if (rc != 0) {
      pid_ = -1;
      ::close(out[0]);
      return;
    }
    // The server prints its port once it listens.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    char c;
    while (::poll(&p, 1, 30000) == 1 && ::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    port_ = std::atoi(line.c_str());
    ca_ = d + "/ca.pem";
    // Loopback traffic must not go to a proxy.
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(v);
  }

  ~LoopbackHttps() {
    if (to_server_ >= 0) ::close(to_server_);  // the server ends at the end of its input
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  LoopbackHttps(const LoopbackHttps&) = delete;
  LoopbackHttps& operator=(const LoopbackHttps&) = delete;

  bool running() const { return port_ > 0; }
  // The CA that signed the server's certificate, as a PEM file.
  const std::string& ca_file() const { return ca_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string url(std::string_view path) const { return origin() + std::string(path); }

 private:
  static int& serial() {
    static int n = 0;
    return n;
  }
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int to_server_ = -1;
  int port_ = 0;
  std::string ca_;
};

}  // namespace quarvel::testing
