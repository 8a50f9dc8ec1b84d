#pragma once
// One check of the signed feed: fetch, verify, compare with what is
// installed, and leave an installable release where the download finds it.

#include <functional>
#include <memory>
#include <optional>

#include "core/base/sync.hpp"
#include "core/update/feed.hpp"
#include "core/update/local_facts.hpp"
#include "core/update/update_platform.hpp"
#include "src/update/http_client.hpp"
#include "src/update/update_provider.hpp"

namespace corvanta::update {

// The download continues under the check's own ticket and flag.
struct CheckResult {
  Release release;
  CheckOutcome outcome;
  CheckTicket ticket;
  CancelFlag cancel;
};

using FoundReleaseSlot = Mutex<std::optional<CheckResult>>;
using LocalFactsSource = std::function<LocalFacts()>;

// The outcome, and the release when it is Available. `verified`: the feed
// was fetched and verified while the ticket was current.
struct CheckedFeed {
  CheckOutcome outcome;
  std::optional<Release> release;
  bool verified = false;
};

CheckedFeed check_feed(const CheckTicket& ticket, const CancelFlag& cancel, const HttpClient& client,
                       const FeedConfig& config, const LocalFacts& facts);

class UpdaterCheckJob final : public CheckJob {
 public:
  UpdaterCheckJob(std::shared_ptr<const HttpClient> client, std::shared_ptr<const FeedConfig> config,
                  LocalFactsSource facts, std::shared_ptr<FoundReleaseSlot> found,
                  std::shared_ptr<const UpdateDir> store, BegunCheck begun)
      : client_(std::move(client)),
        config_(std::move(config)),
        facts_(std::move(facts)),
        found_(std::move(found)),
        store_(std::move(store)),
        begun_(std::move(begun)) {}

  CheckOutcome run() override;

 private:
  std::shared_ptr<const HttpClient> client_;
  std::shared_ptr<const FeedConfig> config_;
  LocalFactsSource facts_;
  std::shared_ptr<FoundReleaseSlot> found_;
  std::shared_ptr<const UpdateDir> store_;
  BegunCheck begun_;
};

}  // namespace corvanta::update
