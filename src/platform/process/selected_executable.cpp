#include "src/platform/process/selected_executable.hpp"

namespace corvanta::platform {

ExecutableIdentity ExecutableIdentity::of(const struct stat& st) {
  return ExecutableIdentity{static_cast<uint64_t>(st.st_dev),  static_cast<uint64_t>(st.st_ino),
                      static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec,
                      st.st_mtim.tv_nsec,                st.st_ctim.tv_sec,
                      st.st_ctim.tv_nsec};
}

IoResult<std::shared_ptr<const SelectedExecutable>> SelectedExecutable::from_descriptor(OwnedFd descriptor) {
  struct stat st{};
  if (::fstat(descriptor.get(), &st) != 0) return io_last();
  auto program = std::make_shared<SelectedExecutable>();
  program->descriptor = std::move(descriptor);
  program->identity = ExecutableIdentity::of(st);
  return program;
}

IoResult<Command> verify_selected_executable(const SelectedExecutable& program, const std::vector<std::string>& args) {
  struct stat st{};
  if (::fstat(program.descriptor.get(), &st) != 0) return io_last();
  if (ExecutableIdentity::of(st) != program.identity) return io_fail(IoError::other("selected executable changed"));
  Command command;
  command.program = "/proc/self/fd/" + std::to_string(program.descriptor.get());
  command.args = args;
  command.inherit_fds.push_back(program.descriptor.get());
  return command;
}

}  // namespace corvanta::platform
