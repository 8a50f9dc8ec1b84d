/*
 * Drives the registry against real worker state without starting the thread. The fixture runs the
 * scan, perform and record steps itself, and a manual clock decides when a delayed save is due, so
 * a test can stop between submission, load and save and look at both sides.
 */
#include "desktop/platform/preferences/preference_registry.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/base/testing/temp_dir.hpp"

namespace corvanta::viewer {
namespace {

using namespace std::chrono_literals;

ViewerSettings with_meter(bool on) {
  ViewerSettings settings;
  settings.show_meter = on;
  return settings;
}

class PreferenceRegistryTest : public ::testing::Test {
 protected:
  // Registers the host with the worker and stores its ticket.
  HostKey add(std::string mesh, std::string peer) {
    HostKey key{std::move(mesh), std::move(peer)};
    // A new entry still has its load to do, so submissions for it are refused until run_due has
    // run.
    auto ticket = register_preference_entry(*worker, key.mesh_id, key.peer_id);
    EXPECT_TRUE(ticket);
    EXPECT_TRUE(runtime_add_ticket(registry, key, *ticket));
    return key;
  }
  void run_due() {
    // Ends when nothing is due now; a save whose deadline lies ahead stays pending until the clock
    // is advanced.
    for (PreferenceScan scan = scan_preference_work(*worker); scan.work; scan = scan_preference_work(*worker)) {
      record_preference_work(*worker, *scan.work, perform_preference_work(*worker, *scan.work));
    }
  }
  SaveState::Kind save_of(const HostKey& key) {
    return poll_preference_entry(*worker, registry.tickets.at(key))->save.kind;
  }

  corvanta::testing::TempDir tmp;
  // The worker keeps a pointer to this clock, so it is declared first and destroyed later.
  ManualClock clock;
  std::shared_ptr<PreferenceShared> worker = make_preference_shared(tmp / "cache", clock);
  PreferenceRegistry registry;
  std::set<HostKey> open, opening;
};

TEST_F(PreferenceRegistryTest, TicketLimitRefusesOnlyNewHosts) {
  // The tickets are made by hand and never reach the worker; the generation only tells a replaced
  // ticket from the old one.
  auto ticket = [](uint64_t generation) { return PreferenceTicket{{}, std::make_shared<std::atomic<bool>>(), generation}; };
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(runtime_add_ticket(registry, {"m", std::to_string(i)}, ticket(1)));
  EXPECT_FALSE(runtime_add_ticket(registry, {"m", "new"}, ticket(1)));
  EXPECT_TRUE(runtime_add_ticket(registry, {"m", "7"}, ticket(2)));
  EXPECT_EQ(registry.tickets.size(), 64u);
  EXPECT_EQ(registry.tickets.at({"m", "7"}).generation, 2u);
}

TEST_F(PreferenceRegistryTest, ChangesWaitUntilTheWorkerAcceptsThem) {
  runtime_record_change(registry, {"home", "nobody"}, with_meter(true));
  EXPECT_TRUE(registry.pending.empty());

  HostKey host = add("home", "peer");
  runtime_record_change(registry, host, with_meter(true));
  runtime_record_change(registry, host, with_meter(false).with_quality(Quality::Sharp));
  flush_pending_settings(registry, *worker);  // still loading
  // Only the later change is left, because recording overwrites the host's earlier one.
  ASSERT_EQ(registry.pending.size(), 1u);
  EXPECT_EQ(registry.pending.at(host), with_meter(false).with_quality(Quality::Sharp));

  run_due();
  flush_pending_settings(registry, *worker);
  EXPECT_TRUE(registry.pending.empty());
  // The clock has not moved since the submission, so run_due could not have saved it yet.
  EXPECT_EQ(save_of(host), SaveState::Kind::Pending);
}

TEST_F(PreferenceRegistryTest, TicketsAreReleasedOnlyWhenNothingNeedsThem) {
  HostKey saving = add("home", "saving");
  HostKey viewed = add("home", "viewed");
  HostKey waiting = add("home", "waiting");
  HostKey gone = add("home", "gone");
  run_due();
  runtime_record_change(registry, saving, with_meter(true));
  flush_pending_settings(registry, *worker);
  runtime_record_change(registry, waiting, with_meter(true).with_quality(Quality::Minimum));
  open.insert(viewed);
  ASSERT_TRUE(release_preference_ticket(*worker, registry.tickets.at(gone)));  // its entry is gone: stale

  runtime_release_tickets(registry, *worker, open, opening);
  // Three remain: one has a save pending, one is open in a viewer and one holds a change recorded
  // after the flush.
  EXPECT_EQ(registry.tickets.size(), 3u);
  EXPECT_FALSE(registry.tickets.contains(gone));

  // Far enough to reach the save's deadline; the finished save turns Idle and frees its ticket.
  clock.advance(30ms);
  run_due();
  runtime_release_tickets(registry, *worker, open, opening);
  EXPECT_FALSE(registry.tickets.contains(saving));
  EXPECT_TRUE(registry.tickets.contains(viewed));
  EXPECT_TRUE(registry.tickets.contains(waiting));
}

TEST_F(PreferenceRegistryTest, ForgettingAMeshLeavesMeshesWithSimilarNames) {
  HostKey home = add("home", "a");
  // "homes" starts with "home", so comparing prefixes would wrongly drop it too.
  HostKey homes = add("homes", "a");
  runtime_record_change(registry, home, with_meter(true));
  runtime_record_change(registry, homes, with_meter(true));
  // Copied first, since the ticket that holds the flag is erased by the call.
  CancelFlag cancel = registry.tickets.at(home).cancel;
  runtime_forget_mesh(registry, "home");
  EXPECT_TRUE(cancel->load());
  EXPECT_EQ(registry.tickets.size(), 1u);
  EXPECT_TRUE(registry.tickets.contains(homes));
  EXPECT_EQ(registry.pending.size(), 1u);
  EXPECT_TRUE(registry.pending.contains(homes));
}

TEST_F(PreferenceRegistryTest, FinalSettingsPairChangesWithTheirTickets) {
  HostKey host = add("home", "a");
  runtime_record_change(registry, host, with_meter(true));
  // Put in directly, because runtime_record_change would ignore a host without a ticket. It must
  // be skipped at exit, not cause an abort.
  registry.pending[{"home", "untracked"}] = with_meter(true);
  CancelFlag cancel = registry.tickets.at(host).cancel;
  auto finals = take_final_settings(registry);
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0].first.key, host);
  EXPECT_EQ(finals[0].second, with_meter(true));
  EXPECT_TRUE(registry.tickets.empty() && registry.pending.empty());
  EXPECT_FALSE(cancel->load());
  // NotReady rather than Stale: the entry is still live after the registry was emptied, and only
  // its load has not run.
  EXPECT_TRUE(submit_viewer_settings(*worker, finals[0].first, finals[0].second).error() == PreferenceRefusal::NotReady);
}

}  // namespace
}  // namespace corvanta::viewer
