/*
 * Checks what the model hands out for a mesh, with a probe that reaches nothing and name sources
 * that return fixed names. The fixture's factory records each source under its database path, so a
 * case can find the source behind a mesh and count its reads.
 */
#include "core/app/model_services.hpp"

#include <gtest/gtest.h>

#include "core/app/mesh_entry.hpp"
#include "core/app/model_queries.hpp"
#include "core/app/model_test_support.hpp"
#include "core/config/layout.hpp"

namespace corvanta::app {
namespace {

using namespace std::chrono_literals;
using testing::peer_block;
using testing::write_text;

class NoProbe final : public EndpointProbe {
 public:
  Expected<ControlChannel, control::ControlError> probe_control_endpoint(std::string_view,
                                                                         Clock::Duration) override {
    return std::unexpected(control::ControlError::not_responding());
  }
};

struct FixedNames final : PeerNameSource {
  explicit FixedNames(PeerNames names) : names(std::move(names)) {}
  PeerNames peer_names() override {
    ++reads;
    return names;
  }
  PeerNames names;
  int reads = 0;
};

class ModelServicesTest : public ::testing::Test {
 protected:
  ModelServicesTest() {
    model.emplace(fixture.make_model([this](ModelContext& context) {
      context.endpoint_probe = probe;
      context.peer_name_sources = [this](const std::filesystem::path& path) -> std::shared_ptr<PeerNameSource> {
        auto source =
            std::make_shared<FixedNames>(PeerNames{{"p1", "Ann of " + path.parent_path().filename().string()}});
        built[path] = source;
        return source;
      };
    }));
  }

  testing::ModelFixture fixture;
  std::shared_ptr<NoProbe> probe = std::make_shared<NoProbe>();
  std::map<std::filesystem::path, std::shared_ptr<FixedNames>> built;
  // Declared last and so destroyed first: the factory in its context reaches `built` through
  // `this`.
  std::optional<AppModel> model;
};

TEST_F(ModelServicesTest, InviteSessionsCarryTheModelsServicesAndPreference) {
  // No mesh has been added yet; a session takes the id as given, without looking for an entry.
  auto session = new_invite_session(*model, "home");
  EXPECT_EQ(session->instance(), "home");
  EXPECT_EQ(session->probe(), probe);
  EXPECT_EQ(session->ttl_secs(), 120u);
  EXPECT_FALSE(session->require_approval());

  ASSERT_TRUE(set_invite_requires_approval(*model, true));
  // The preference is read on each call, so a session made after the change carries it.
  EXPECT_TRUE(new_invite_session(*model, "home")->require_approval());
}

TEST_F(ModelServicesTest, PeerNamesComeFromTheMeshsOwnStateDatabase) {
  EXPECT_EQ(peer_names(*model, "home"), PeerNames{});
  write_text(config::config_file_path(fixture.home()), peer_block("home", "m1", "pw") + peer_block("work", "m2", "pw"));
  ASSERT_EQ(add_mesh_entry(*model, "home"), std::nullopt);
  ASSERT_EQ(add_mesh_entry(*model, "work"), std::nullopt);

  auto home_db = config::instance_dir(fixture.home(), "home") / "state.db";
  // Checked first, because built[home_db] would insert a null source for a missing path, and the
  // lines below dereference it.
  ASSERT_TRUE(built.contains(home_db));
  EXPECT_EQ(peer_names(*model, "home"), (PeerNames{{"p1", "Ann of home"}}));
  EXPECT_EQ(peer_names(*model, "work"), (PeerNames{{"p1", "Ann of work"}}));
  // One read in all: adding the entry took none, and the query for "work" went to its own source.
  EXPECT_EQ(built[home_db]->reads, 1);
  EXPECT_EQ(peer_names(*model, "elsewhere"), PeerNames{});

  auto rows = peer_rows_from(built[home_db])({}, "self");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].peer_id, "p1");
  EXPECT_EQ(rows[0].display_name, "Ann of home");
  EXPECT_FALSE(rows[0].online);
}

}  // namespace
}  // namespace corvanta::app
