/*
 * Tests the THourglass busy-cursor counter and the window placement helpers inside a live Qt
 * application. The fixture creates the application once per suite. After each test it pops every
 * override cursor, because Qt keeps them on one application-wide stack and a failed test would
 * otherwise leave its cursor for the next one. OnScreenPosition and PlaceClearOf are checked with
 * fixed rectangles; the other helpers move real widgets.
 */
#include "myforms.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

#include "qt_app.h"

namespace vfp {
namespace {

class FormsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::EnsureQApplication(); }
    void TearDown() override {
        while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
    }
    static bool Busy() {
        const QCursor* c = QGuiApplication::overrideCursor();
        return c && c->shape() == Qt::WaitCursor;
    }
};

TEST_F(FormsTest, HourglassNests) {
    THourglass h;
    h.On();
    h.On();
    h.Off();
    EXPECT_TRUE(Busy());
    EXPECT_EQ(h.Count(), 1);
    h.Off();
    EXPECT_FALSE(Busy());
    h.Off();  // one too many
    // The surplus Off stops the count at 0 instead of going negative, and it pops nothing.
    EXPECT_EQ(h.Count(), 0);
    EXPECT_FALSE(Busy());
    h.On();  // and it still works afterwards
    EXPECT_TRUE(Busy());
    h.Off();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(FormsTest, HourglassForceOffAndDestructionRestoreAtOnce) {
    {
        THourglass h;
        h.On();
        h.On();
        h.On();
        // ForceOff drops all three levels at once. Leaving the block then undoes the two later
        // Ons, so no override cursor is left behind.
        h.ForceOff();
        EXPECT_EQ(h.Count(), 0);
        EXPECT_FALSE(Busy());
        h.On();
        h.On();
    }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(FormsTest, HourglassLeavesOthersPointersAlone) {
    QGuiApplication::setOverrideCursor(Qt::CrossCursor);
    THourglass h;
    h.On();
    h.Off();
    // Offs beyond the hourglass's own count must not pop the cross cursor pushed from outside it.
    h.Off();
    h.ForceOff();
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::CrossCursor);
}

struct PlaceCase {
    bool lenient;
    QRect frame;
    QPoint expected;
};

class OnScreenTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(OnScreenTest, MovesByTheRules) {
    const PlaceCase& c = GetParam();
    EXPECT_EQ(OnScreenPosition(c.frame, QRect(0, 0, 1920, 1080), c.lenient), c.expected);
}

// All cases use a 1920x1080 screen. In strict mode, 1500 + 700 = 2200 passes 1920, so x becomes
// 1920 - 700 = 1220, and y 900 becomes 1080 - 500 = 580. In lenient mode a frame may hang off an
// edge: x -20 stays. At 1880 only 40 of 700 pixels show, so it comes back to 1620, where 300 show;
// at 1500, 420 already show and it stays.
INSTANTIATE_TEST_SUITE_P(
    WorkedNumbers, OnScreenTest,
    ::testing::Values(
        PlaceCase{false, QRect(-20, 100, 700, 500), QPoint(0, 100)},
        PlaceCase{false, QRect(1500, 100, 700, 500), QPoint(1220, 100)},
        PlaceCase{false, QRect(100, 900, 700, 500), QPoint(100, 580)},
        PlaceCase{false, QRect(100, -5, 700, 500), QPoint(100, 0)},
        // Larger than the screen: the title bar and left edge stay on it.
        PlaceCase{false, QRect(-50, -50, 2500, 1500), QPoint(0, 0)},
        PlaceCase{true, QRect(-20, 100, 700, 500), QPoint(-20, 100)},
        PlaceCase{true, QRect(-650, -450, 700, 500), QPoint(0, 0)},
        PlaceCase{true, QRect(1880, 100, 700, 500), QPoint(1620, 100)},
        PlaceCase{true, QRect(1800, 1050, 700, 500), QPoint(1800, 780)},
        PlaceCase{true, QRect(1500, 100, 700, 500), QPoint(1500, 100)}));

TEST(OnScreenOffsetTest, ScreenNotAtTheOrigin) {
    // A second screen right of a 1920-pixel one.
    const QRect screen(1920, 0, 1280, 1024);
    EXPECT_EQ(OnScreenPosition(QRect(1900, 10, 700, 500), screen, false), QPoint(1920, 10));
    // This screen ends at 1920 + 1280 = 3200, so 3000 + 700 overruns it and x becomes 3200 - 700 =
    // 2500.
    EXPECT_EQ(OnScreenPosition(QRect(3000, 10, 700, 500), screen, false), QPoint(2500, 10));
}

TEST_F(FormsTest, EnsureFormOnScreenMovesAWindowBackOntoItsScreen) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget w;
    w.resize(200, 150);
    w.move(area.right() - 50, area.bottom() - 20);
    EnsureFormOnScreen(&w);
    // QRect right and bottom are inclusive, so equality means the frame ends on the work area's
    // last pixel.
    EXPECT_EQ(w.frameGeometry().right(), area.right());
    EXPECT_EQ(w.frameGeometry().bottom(), area.bottom());
    EnsureFormOnScreen(nullptr);  // nothing, safely
}

TEST_F(FormsTest, ScreenCentreRuleCentresOnTheWorkArea) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget w;
    w.resize(300, 200);
    w.move(0, 0);
    ApplyFormPosition(&w);  // no rule: stays
    EXPECT_EQ(w.pos(), QPoint(0, 0));
    SetFormPosition(&w, TPosition::poScreenCenter);
    ApplyFormPosition(&w);
    EXPECT_EQ(w.pos(), QPoint(area.x() + (area.width() - 300) / 2,
                              area.y() + (area.height() - 200) / 2));
}

TEST_F(FormsTest, WindowSizeAndMinimumAreCappedToTheWorkArea) {
    const QRect area(100, 50, 640, 400);
    SetWorkAreaOverride(area);
    QWidget w;
    w.setMinimumSize(500, 450);
    w.resize(1400, 1200);
    w.move(900, 700);
    FitFormToWorkArea(&w);
    SetWorkAreaOverride(QRect());
    // The frame is not known before the window is shown: room is kept for one.
    EXPECT_LE(w.minimumHeight() + 48, area.height());
    // A minimum width of 500 already fits 640 less the 16 pixels kept for a frame. Only the
    // minimum height of 450, taller than the 400-pixel area, has to be lowered.
    EXPECT_EQ(w.minimumWidth(), 500);
    EXPECT_LE(w.width() + 16, area.width());
    EXPECT_LE(w.height() + 48, area.height());
    EXPECT_TRUE(area.contains(w.frameGeometry()));
}

TEST_F(FormsTest, FindBoxIsMovedClearOfTheMatch) {
    const QRect box(400, 300, 300, 120);
    struct Row {
        QRect match, area;
        QPoint expected;
    };
    const QRect big(0, 0, 1280, 800);
    // The box spans y 300 to 419. A match at y 350 overlaps it, so the box goes 16 below the
    // match, to 382. On a 500-high area, 412 + 120 would overrun, so it goes 16 above instead: 380
    // - 16 - 120 = 244. A match 790 high leaves no room above or below, so the box goes 16 to its
    // right, at 546.
    for (const Row& row : {Row{{100, 100, 80, 16}, big, box.topLeft()},          // clear already
                           Row{{450, 350, 80, 16}, big, {400, 350 + 16 + 16}},  // below it
                           Row{{450, 380, 80, 16}, {0, 0, 1280, 500}, {400, 380 - 16 - 120}},
                           Row{{450, 0, 80, 790}, big, {450 + 80 + 16, 300}}}) {  // beside it
        const QPoint got = PlaceClearOf(box, row.match, row.area);
        EXPECT_EQ(got, row.expected) << row.match.y();
        EXPECT_FALSE(QRect(got, box.size()).intersects(row.match));
        EXPECT_TRUE(row.area.contains(QRect(got, box.size())));
    }
}

}  // namespace
}  // namespace vfp
