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

// The outcome, and the release when it is Available.
struct CheckedFeed {
  CheckOutcome outcome;
  std::optional<Release> release;
};

CheckedFeed check_feed(const CheckTicket& ticket, const CancelFlag& cancel, const HttpClient& client,
                       const FeedConfig& config, const LocalFacts& facts);

class UpdaterCheckJob final : public CheckJob {
 public:
  UpdaterCheckJob(std::shared_ptr<const HttpClient> client, std::shared_ptr<const FeedConfig> config,
                  LocalFactsSource facts, std::shared_ptr<FoundReleaseSlot> found, BegunCheck begun)
      : client_(std::move(client)),
        config_(std::move(config)),
        facts_(std::move(facts)),
        found_(std::move(found)),
        begun_(std::move(begun)) {}

  CheckOutcome run() override;

 private:
  std::shared_ptr<const HttpClient> client_;
  std::shared_ptr<const FeedConfig> config_;
  LocalFactsSource facts_;
  std::shared_ptr<FoundReleaseSlot> found_;
  BegunCheck begun_;
};

}  // namespace corvanta::update
