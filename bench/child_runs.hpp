#pragma once
// Benchmarks that measure each run in a fresh process: the program runs
// itself again with `--child=MODE`, and the child prints its figures on
// standard output.

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace bench {

inline std::string& child_runs_self() {
  static std::string self;
  return self;
}

// Remembers the program's path (from argv[0]) for run_child.
inline void remember_self(const char* argv0) {
  child_runs_self() = argv0[0] == '/' ? argv0 : std::string(g_get_current_dir()) + "/" + argv0;
}

// The MODE of a `--child=MODE` argument, if there is one.
inline std::optional<std::string> child_mode(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--child=", 8) == 0) return std::string(argv[i] + 8);
  }
  return std::nullopt;
}

// Runs this program with `--child=MODE` and answers what it printed; aborts
// when it could not be run.
inline std::string run_child(const std::string& mode) {
  std::string self = child_runs_self();
  std::string arg = "--child=" + mode;
  char* argv[] = {self.data(), arg.data(), nullptr};
  char* out = nullptr;
  int status = 0;
  if (!g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr, &status, nullptr) ||
      !out) {
    std::fprintf(stderr, "the %s run failed\n", mode.c_str());
    std::abort();
  }
  std::string printed(out);
  g_free(out);
  return printed;
}

}  // namespace bench
