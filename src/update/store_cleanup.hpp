#pragma once
// Housekeeping of the update store after a successful check: downloaded
// packages that `pending.json` does not name, and installation directories
// whose process is gone, are removed. Only names the store itself makes are
// touched, and only under the store lock.

#include <string_view>

#include "core/base/io_error.hpp"
#include "src/update/update_store.hpp"

namespace corvanta::update {

// "package-<64 lower-case hex>.<extension of a package format>".
bool is_package_file_name(std::string_view name);
// "install-<32 lower-case hex>".
bool is_install_dir_name(std::string_view name);

// Takes `package.lock` without waiting (a busy store is cleaned by a later
// check). Packages stay when `pending.json` cannot be read or decoded: which
// one is wanted is then unknown. The first failure, after trying every name.
IoResult<void> clean_update_store(const UpdateDir& dir);

}  // namespace corvanta::update
