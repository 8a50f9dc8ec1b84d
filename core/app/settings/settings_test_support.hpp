#pragma once
// A model with one mesh loaded from a real config.toml in a temporary home,
// for the settings operations' tests.

#include <gtest/gtest.h>

#include <string>

#include "core/base/hex.hpp"

#include "core/app/mesh_entry.hpp"
#include "core/app/model_access.hpp"
#include "core/app/model_test_support.hpp"
#include "core/config/layout.hpp"

namespace corvanta::app::testing {

// The PKCS#8 DER form of an Ed25519 private key (the first test key of RFC 8032):
// written as a mesh's identity.key, it gives the membership a peer id.
inline std::string test_identity_key() {
  return hex::decode("302e020100300506032b6570042204209d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60")
      .value();
}

class SettingsTest : public ::testing::Test {
 protected:
  std::filesystem::path config_path() const { return config::config_file_path(fixture.home()); }
  void write_config(const std::string& text) { write_text(config_path(), text); }
  std::string read_config() const { return corvanta::testing::read_file(config_path()).value_or(""); }

  // Loads `id` from the file written first.
  void load(std::string_view id = "home") { ASSERT_EQ(add_mesh_entry(model, id), std::nullopt); }

  template <typename F>
  auto with_entry(F change, std::string_view id = "home") {
    return update_state(model, [&](ModelState& state) {
      MeshEntry* entry = state.find(id);
      EXPECT_TRUE(entry);
      return change(*entry);
    });
  }
  MeshEntry entry(std::string_view id = "home") {
    return read_state(model, [&](const ModelState& state) {
      const MeshEntry* found = state.find(id);
      EXPECT_TRUE(found);
      return found ? *found : MeshEntry{};
    });
  }

  ModelFixture fixture;
  AppModel model = fixture.make_model();
};

}  // namespace corvanta::app::testing
