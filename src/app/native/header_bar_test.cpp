/*
 * Checks header_state row by row against whole expected values, and how a list of font families
 * maps to a font class. No widget is built.
 */
#include "src/app/native/header_bar.hpp"

#include <gtest/gtest.h>

#include "src/app/native/window_shell.hpp"

namespace corvanta::app::native {
namespace {

// Fills just the two fields that header_state reads.
workflow::MeshRow mesh(std::string instance, std::string name) {
  workflow::MeshRow row;
  row.instance = std::move(instance);
  row.display_name = std::move(name);
  return row;
}

TEST(HeaderState, FollowsThePageThePanelAndTheSelectedMesh) {
  const std::vector<workflow::MeshRow> two{mesh("home", "Home"), mesh("work", "Work")};
  const std::vector<workflow::MeshRow> none;
  struct Case {
    const char* name;
    uint8_t page;
    std::optional<HeaderPanel> panel;
    // A reference, so both lists have to outlive the table.
    const std::vector<workflow::MeshRow>& meshes;
    std::optional<std::string> selected;
    HeaderState want;
  };
  // `want` lists title, back_visible, mesh_text and settings_mode in that order. With "gone"
  // selected on page 1 no instance matches, so Home, the first, is shown. In the last row the
  // outer optional holds an empty inner one, so the detail counts and the title is empty.
  const Case cases[] = {
      {"mesh list", 0, std::nullopt, two, "work", {"Corvanta", false, "", false}},
      {"settings, selected mesh", 1, std::nullopt, two, "work", {"Settings", true, "Work", true}},
      {"settings, unknown selection takes the first", 1, std::nullopt, two, "gone", {"Settings", true, "Home", true}},
      {"settings, nothing selected", 1, std::nullopt, two, std::nullopt, {"Settings", true, "Home", true}},
      {"settings without meshes", 1, std::nullopt, none, std::nullopt, {"Settings", true, "", true}},
      {"way back with meshes", 2, std::nullopt, two, std::nullopt, {"Corvanta", true, "", false}},
      {"way back without meshes", 2, std::nullopt, none, std::nullopt, {"Corvanta", false, "", false}},
      {"panel without caption", 0, HeaderPanel{}, two, std::nullopt, {"Corvanta", false, "", false}},
      {"panel caption", 1, HeaderPanel{"Add device", std::nullopt}, two, "work", {"Corvanta", false, "Add device", true}},
      {"panel detail", 0, HeaderPanel{"Add device", std::optional<std::string>("Approve")}, two, std::nullopt,
       {"", false, "Approve", true}},
      {"panel detail without caption", 2, HeaderPanel{std::nullopt, std::optional<std::string>()}, two, std::nullopt,
       {"", false, "", true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(header_state(c.page, c.panel, c.meshes, c.selected), c.want) << c.name;
  }
}

TEST(FontClass, FirstFamiliesOfTheStackWin) {
  // Inter gives 0 though it is listed second. The near names Ubuntu and Inter Display do not count
  // as Ubuntu Sans and Inter, so that list ends at 2, as an empty one does.
  EXPECT_EQ(font_class_for_families({"DejaVu Sans", "Inter"}), 0);
  EXPECT_EQ(font_class_for_families({"Adwaita Sans", "Ubuntu Sans"}), 0);
  EXPECT_EQ(font_class_for_families({"Ubuntu Sans", "Cantarell"}), 1);
  EXPECT_EQ(font_class_for_families({"Ubuntu", "Inter Display", "DejaVu Sans"}), 2);
  EXPECT_EQ(font_class_for_families({}), 2);
}

}  // namespace
}  // namespace corvanta::app::native
