/*
 * Combines the build's version text with one stat of the marker file, whose inode and change time
 * are mixed into a single number.
 */
#include "core/update/local_facts.hpp"

#include <sys/stat.h>

#include <bit>
#include <cstdio>
#include <cstdlib>

#include "core/update/build_settings.hpp"

namespace corvanta::update {
namespace {

Version package_version() {
  auto version = parse_version(package_version_text());
  if (!version) {
    std::fputs("corvanta: the package version has three fields\n", stderr);
    std::abort();
  }
  return *version;
}

}  // namespace

uint64_t package_generation(uint64_t inode, int64_t change_seconds, uint32_t change_nanoseconds) {
  // Unsigned arithmetic wraps, so times before 1970 are well defined.
  return std::rotl(inode, 32) ^ (static_cast<uint64_t>(change_seconds) * 1000000007u) ^ change_nanoseconds;
}

LocalFacts local_update_facts(const std::filesystem::path& marker) {
  LocalFacts facts;
  facts.app_version = package_version();
  facts.helper_version = facts.app_version;
  struct stat st;
  // When stat fails, the generation keeps its default of 0.
  if (::stat(marker.c_str(), &st) == 0)
    facts.package_generation =
        package_generation(st.st_ino, st.st_ctim.tv_sec, static_cast<uint32_t>(st.st_ctim.tv_nsec));
  return facts;
}

}  // namespace corvanta::update
