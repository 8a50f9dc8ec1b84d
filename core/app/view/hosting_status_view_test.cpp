/*
 * Feeds one view numbered results in and out of order and checks the outcome, the shown value and
 * the error text after them.
 */
#include "core/app/view/hosting_status_view.hpp"

#include <gtest/gtest.h>

namespace corvanta::app {
namespace {

TEST(HostingStatusView, AppliesOnlyNewerIssuedResults) {
  HostingStatusView<int> view;
  view.issued_seq = 9;
  using Outcome = std::variant<int, HostingDecodeError>;
  // Sequence 8 is taken although 1 to 7 were not applied: gaps are fine, going back is not.
  EXPECT_EQ(apply_hosting_status(view, 8, Outcome{1}), HostingApply::Changed);
  EXPECT_EQ(apply_hosting_status(view, 7, Outcome{2}), HostingApply::Stale);
  EXPECT_EQ(view.current, 1);
  EXPECT_EQ(apply_hosting_status(view, 10, Outcome{2}), HostingApply::Stale);  // never issued
  EXPECT_EQ(apply_hosting_status(view, 9, Outcome{1}), HostingApply::Unchanged);
  view.issued_seq = 12;
  EXPECT_EQ(apply_hosting_status(view, 10, Outcome{HostingDecodeError{HostingDecodeError::TooLarge{70000}}}),
            HostingApply::Failed);
  EXPECT_EQ(view.error_text, "status reply too large (70000 bytes)");
  EXPECT_FALSE(view.current);
  // The value is 1 as before the error, yet it counts as Changed, since the failure had cleared
  // `current`.
  EXPECT_EQ(apply_hosting_status(view, 11, Outcome{1}), HostingApply::Changed);
  EXPECT_FALSE(view.error_text);
  EXPECT_EQ(HostingDecodeError{HostingDecodeError::NotJson{"bad"}}.text(), "status reply is not JSON: bad");
  EXPECT_EQ(HostingDecodeError{HostingDecodeError::NotStatus{}}.text(), "reply is not a status object");
}

}  // namespace
}  // namespace corvanta::app
