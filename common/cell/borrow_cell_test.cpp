/*
 * Checks the borrow rules of BorrowCell: shared borrows may overlap, an exclusive one needs the
 * cell free, and a guard gives its borrow back when it dies. Forbidden overlaps abort the process,
 * so they run as death tests that match the message on stderr.
 */
#include "common/cell/borrow_cell.hpp"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

TEST(BorrowCell, SharedBorrowsNestAndExclusiveFollows) {
  BorrowCell<int> cell("counter", 1);
  {
    auto a = cell.borrow();
    auto b = cell.borrow();
    EXPECT_EQ(*a + *b, 2);
    EXPECT_TRUE(cell.borrowed());
    EXPECT_FALSE(cell.exclusively_borrowed());
  }
  *cell.borrow_mut() = 5;
  // Passes only because the temporary guard of the assignment above ended with its statement.
  EXPECT_EQ(*cell.borrow(), 5);
  EXPECT_FALSE(cell.borrowed());
}

TEST(BorrowCellDeathTest, OverlappingBorrowAbortsWithItsMessage) {
  BorrowCell<int> cell("view state");
  EXPECT_DEATH(
      {
        auto w = cell.borrow_mut();
        auto again = cell.borrow_mut();
      },
      "broken invariant: exclusive borrow of view state while it is borrowed");
  // Each death statement runs in a child process, so the cell here is still free for the next one.
  EXPECT_DEATH(
      {
        auto r = cell.borrow();
        auto w = cell.borrow_mut();
      },
      "exclusive borrow of view state while it is borrowed");
  EXPECT_DEATH(
      {
        auto w = cell.borrow_mut();
        auto r = cell.borrow();
      },
      "shared borrow of view state while it is exclusively borrowed");
}

TEST(BorrowCellDeathTest, NestedBorrowAborts) {
  BorrowCell<int> cell("test cell", 1);
  auto first = cell.borrow_mut();
  EXPECT_DEATH((void)cell.borrow_mut(), "test cell already borrowed");
}

}  // namespace
}  // namespace corvanta
