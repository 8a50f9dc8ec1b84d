// corvanta-helper stand-in: answers `version` and the three `uninstall --all`
// command lines. Each installed copy behaves as the file
// `corvanta-helper.behaviour` beside it says (found through /proc/self/exe,
// since the program is started through a descriptor), one `key=value` a line;
// values take \n, \r, \t, \\ and \xHH escapes.
//
//   version=<text>        printed for `version` (default "272\n")
//   version_exit=<n>      exit code of `version` (default 0)
//   report=<text>         printed for an uninstall (default {"ok":true})
//   exit=<n>              exit code of an uninstall (default 0)
//   sleep_ms=<n>          sleep before answering
//   output_bytes=<n>      print that many 'x' before the answer
//   child_ms=<n>          leave a child that holds stdout open for n ms; its
//                         pid goes to `child_pid_file`
//   child_pid_file=<path>
//   child_setsid=1        that child first leaves the group and session
//   dump=<path>           write argv and the environment there, one a line
//   log=<path>            append the command line there when a run starts, and
//                         the command line and " answered" once it answered
//   removes=<path>        an uninstall without --check removes this file
//   signal=<n>            die by this signal instead of exiting
// Unknown commands exit 2.

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

extern char** environ;

namespace {

std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    char c = text[++i];
    if (c == 'n') out += '\n';
    else if (c == 'r') out += '\r';
    else if (c == 't') out += '\t';
    else if (c == 'x' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else out += c;
  }
  return out;
}

std::map<std::string, std::string> behaviour() {
  std::map<std::string, std::string> keys;
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return keys;
  std::ifstream file(exe.parent_path() / "corvanta-helper.behaviour");
  std::string line;
  while (std::getline(file, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) keys[line.substr(0, eq)] = unescape(line.substr(eq + 1));
  }
  return keys;
}

void write_all(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t got = ::write(1, bytes.data() + done, bytes.size() - done);
    if (got <= 0) return;
    done += static_cast<size_t>(got);
  }
}

}  // namespace

int main(int argc, char** argv) {
  auto keys = behaviour();
  auto number = [&keys](const char* key, long fallback) {
    auto found = keys.find(key);
    return found == keys.end() ? fallback : std::stol(found->second);
  };
  if (keys.count("dump")) {
    std::ofstream dump(keys["dump"]);
    for (int i = 0; i < argc; ++i) dump << "arg " << argv[i] << "\n";
    for (char** entry = environ; *entry; ++entry) dump << "env " << *entry << "\n";
  }
  std::string command;
  for (int i = 1; i < argc; ++i) command += (i > 1 ? " " : "") + std::string(argv[i]);
  if (keys.count("log")) std::ofstream(keys["log"], std::ios::app) << command << "\n";
  bool is_version = command == "version";
  bool is_uninstall =
      command == "uninstall --all" || command == "uninstall --all --check" || command == "uninstall --all --force";
  if (!is_version && !is_uninstall) {
    std::fprintf(stderr, "unknown command\n");
    return 2;
  }
  if (long bytes = number("output_bytes", 0)) write_all(std::string(static_cast<size_t>(bytes), 'x'));
  if (long ms = number("child_ms", 0)) {
    pid_t pid = ::fork();
    if (pid == 0) {
      if (number("child_setsid", 0)) ::setsid();
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      _exit(0);
    }
    if (keys.count("child_pid_file")) {
      // Renamed into place so a reader never sees the file half written,
      // even when this process is killed right after the fork.
      std::string target = keys["child_pid_file"];
      std::string partial = target + ".partial";
      std::ofstream(partial) << pid << "\n";
      std::filesystem::rename(partial, target);
    }
  }
  if (long ms = number("sleep_ms", 0)) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  if (is_version) {
    write_all(keys.count("version") ? keys["version"] : "272\n");
  } else {
    if (command != "uninstall --all --check" && keys.count("removes")) std::filesystem::remove(keys["removes"]);
    write_all(keys.count("report") ? keys["report"] : "{\"ok\":true}");
  }
  if (keys.count("log")) std::ofstream(keys["log"], std::ios::app) << command << " answered\n";
  if (long sig = number("signal", 0)) {
    ::signal(static_cast<int>(sig), SIG_DFL);
    ::raise(static_cast<int>(sig));
  }
  return static_cast<int>(number(is_version ? "version_exit" : "exit", 0));
}
