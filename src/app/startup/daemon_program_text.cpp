#include "src/app/startup/daemon_program_text.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <system_error>

namespace corvanta::app::startup {

namespace {

constexpr std::string_view kWhatToDo =
    "Install the Corvanta mesh daemon, or set CORVANTA_CLI to the absolute path of the daemon program.";

bool is_link(const std::filesystem::path& path) {
  struct stat entry {};
  return ::lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode);
}

// The first directory on the way to `path` that is a symbolic link.
std::optional<std::filesystem::path> linked_directory(const std::filesystem::path& path) {
  std::filesystem::path prefix;
  for (const std::filesystem::path& part : path.parent_path()) {
    prefix /= part;
    if (is_link(prefix)) return prefix;
  }
  return std::nullopt;
}

std::string with_detail(std::string sentence, const IoError& error) { return sentence + "\n" + error.text(); }

}  // namespace

std::string daemon_program_unusable(std::string_view path_text, const IoError& error) {
  const std::filesystem::path path(path_text);
  const std::string shown(path_text);
  // The program is opened along its path without following any link, so
  // that what was checked is what runs; a link on the way is refused, and
  // the sentence says where the path really leads.
  if (std::optional<std::filesystem::path> link = linked_directory(path)) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(*link, ec);
    std::string sentence = "The mesh daemon program path " + shown + " goes through " + link->string() +
                           ", a symbolic link" + (ec ? std::string() : " to " + target.string()) +
                           "; the daemon program is opened only along a path without links.";
    const std::filesystem::path real = std::filesystem::canonical(path, ec);
    sentence += ec ? " Set CORVANTA_CLI to the path without links."
                   : " Set CORVANTA_CLI to " + real.string() + " instead.";
    return with_detail(std::move(sentence), error);
  }
  if (is_link(path)) {
    return with_detail("The mesh daemon program " + shown +
                           " is a symbolic link; set CORVANTA_CLI to the program file itself.",
                       error);
  }
  if (error.code == ENOENT) {
    return with_detail("The mesh daemon program was not found at " + shown + ". " + std::string(kWhatToDo), error);
  }
  if (error.code == EACCES && !error.message.empty()) {
    // Our own check refused the file: its owner, its mode or its kind.
    return with_detail("The mesh daemon program at " + shown +
                           " is not safe to run: it must be an executable file owned by you or by root that "
                           "nobody else can change. " + std::string(kWhatToDo),
                       error);
  }
  return with_detail("The mesh daemon program at " + shown + " could not be opened. " + std::string(kWhatToDo),
                     error);
}

std::string daemon_program_unsupported(std::string_view path, std::string_view unsupported) {
  return std::string(unsupported) + "\n" + "The program at " + std::string(path) +
         " is not a mesh daemon program this application can use. " + std::string(kWhatToDo);
}

}  // namespace corvanta::app::startup
