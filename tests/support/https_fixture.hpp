#pragma once
// A loopback HTTPS server of our own with a test root made at test time, and
// clients that reach it for the service domain's hosts.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/base/testing/temp_dir.hpp"
#include "src/platform/process/spawn.hpp"
#include "src/update/http_client.hpp"

namespace corvanta::update::testing {

class LoopbackHttps {
 public:
  // With `files`, "/downloads/.../NAME" serves that directory's NAME; with
  // `log_answered`, the server keeps a log of the paths it answered.
  explicit LoopbackHttps(const std::string& files = {}, bool log_answered = false) {
    std::string d = dir_.path().string();
    corvanta::testing::write_file(dir_ / "leaf.ext",
                                  "subjectAltName=DNS:corvanta.test,DNS:*.corvanta.test\n"
                                  "basicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n");
    std::string make =
        "cd '" + d + "' && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
        "-days 2 -subj /CN=corvanta-test-root -addext basicConstraints=critical,CA:TRUE "
        "-addext keyUsage=critical,keyCertSign,cRLSign && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout leaf.key -out leaf.csr "
        "-subj /CN=corvanta.test && "
        "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile leaf.ext "
        "-out leaf.pem";
    if (std::system((make + " >/dev/null 2>&1").c_str()) != 0) {
      ADD_FAILURE() << "openssl could not make the test certificates";
      return;
    }
    root_pem_ = corvanta::testing::read_file(dir_ / "ca.pem").value_or("");
    platform::Command command;
    command.program = "/usr/bin/python3";
    command.args = {CORVANTA_TESTS_DIR "/update/https_server.py", d + "/leaf.pem", d + "/leaf.key"};
    if (!files.empty()) command.args.push_back(files);
    if (!files.empty() && log_answered) command.args.push_back((dir_ / "answered.log").string());
    command.stderr_mode = platform::Stdio::Null;
    auto started = platform::spawn(command);
    if (!started) {
      ADD_FAILURE() << "the test server did not start: " << started.error().text();
      return;
    }
    server_ = std::move(*started);
    OwnedFd out = server_.take_stdout();
    std::string line;
    char c;
    while (::read(out.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
    port_ = static_cast<uint16_t>(std::atoi(line.c_str()));
    if (port_ == 0) ADD_FAILURE() << "the test server gave no port";
  }

  // A client that trusts the test root (unless told not to) and reaches the
  // server for the service domain and one host its certificate does not name.
  HttpClient client(Clock::Duration budget = std::chrono::seconds(60), bool trust_root = true) const {
    return HttpClient(options(budget, trust_root));
  }
  HttpClientOptions options(Clock::Duration budget = std::chrono::seconds(60), bool trust_root = true) const {
    HttpClientOptions options;
    if (trust_root) options.extra_root_pem = root_pem_;
    options.connect_to = {{"corvanta.test", port_}, {"mirror.corvanta.test", port_}, {"wrong.example", port_}};
    options.budget = budget;
    return options;
  }

  // The paths answered so far, in order (with `log_answered`).
  std::vector<std::string> answered() const {
    std::vector<std::string> paths;
    std::string text = corvanta::testing::read_file(dir_ / "answered.log").value_or("");
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) break;
      paths.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return paths;
  }

 private:
  corvanta::testing::TempDir dir_;
  std::string root_pem_;
  platform::OwnedChild server_;
  uint16_t port_ = 0;
};

}  // namespace corvanta::update::testing
