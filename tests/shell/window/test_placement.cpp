/*
 * Tests how display type names map to kinds and what geometry place_window returns for a request,
 * a screen rectangle and a scale. The tests share no state, so the expected numbers follow from
 * the arguments beside them. Unknown names and requests without centring must give an empty
 * result, not a default kind or position.
 */
#include "shell/window/display_kind.hpp"
#include "shell/window/placement.hpp"

#include <gtest/gtest.h>

using namespace vantaglide::shell::window;

TEST(DisplayKind, ClassifiesByTypeName) {
  EXPECT_EQ(classify_display("GdkX11Display"), DisplayKind::X11);
  EXPECT_EQ(classify_display("GdkWaylandDisplay"), DisplayKind::Wayland);
  EXPECT_EQ(classify_display("GdkBroadwayDisplay"), DisplayKind::Broadway);
  EXPECT_FALSE(classify_display("GdkMirDisplay"));
  EXPECT_FALSE(classify_display(""));
}

TEST(Placement, DefaultsAndClamping) {
  const Rect screen{0, 0, 1920, 1080};
  Placement none = place_window({}, screen, 1);
  EXPECT_EQ(none.width, 800);
  EXPECT_EQ(none.height, 600);
  EXPECT_FALSE(none.position);

  // The minimum wins over a smaller requested size, so 300x200 grows to 800x600.
  PlacementRequest small{.width = 300, .height = 200, .min_width = 800, .min_height = 600};
  Placement clamped = place_window(small, screen, 1);
  EXPECT_EQ(clamped.width, 800);
  EXPECT_EQ(clamped.height, 600);

  PlacementRequest big{.width = 3000, .height = 200, .max_width = 1000};
  EXPECT_EQ(place_window(big, screen, 1).width, 1000);
}

TEST(Placement, CentresWithIntegerDivisionInPhysicalPixels) {
  PlacementRequest request{.width = 1201, .height = 800, .center = true};
  Placement p = place_window(request, Rect{100, 50, 1920, 1030}, 1);
  ASSERT_TRUE(p.position);
  // 719 / 2 truncates to 359, so x is 459, and y is 50 + 115 = 165.
  EXPECT_EQ(p.position->first, 100 + (1920 - 1201) / 2);
  EXPECT_EQ(p.position->second, 50 + (1030 - 800) / 2);

  // At scale 2 the arithmetic happens on physical pixels.
  Placement hidpi = place_window(request, Rect{0, 0, 1000, 700}, 2);
  // -402 / 2 is -201, which halves to -100.5; integer division in logical pixels would give -100
  // instead.
  EXPECT_EQ(hidpi.position->first, ((2000 - 2402) / 2) / 2.0);
  EXPECT_EQ(hidpi.width, 1201);
}

TEST(Placement, PreventOverflowShrinksSizeAndMinimum) {
  PlacementRequest request{.width = 1200, .height = 800, .min_width = 1100, .min_height = 600,
                           .overflow_margin = std::pair{100.0, 0.0}};
  Placement p = place_window(request, Rect{0, 0, 1000, 700}, 1);
  EXPECT_EQ(p.width, 900);   // 1000 - 100 margin
  EXPECT_EQ(p.height, 700);
  EXPECT_EQ(p.min_width, 800);  // lowered by the 300 removed
  EXPECT_EQ(p.min_height, 500);

  PlacementRequest tiny_min{.width = 1200, .height = 800, .min_width = 100,
                            .overflow_margin = std::pair{0.0, 0.0}};
  // The width loses 600, and 100 - 600 stops at 0 instead of going negative.
  EXPECT_EQ(place_window(tiny_min, Rect{0, 0, 600, 900}, 1).min_width, 0);
}
