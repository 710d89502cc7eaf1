/*
 * Tests the DPI step table and the form scaling helpers on real widgets. ScaleForm takes a
 * numerator and a denominator. SelfPlacing shows whether a window's own resizeEvent layout still
 * runs after its controls are scaled.
 */
#include "myscale.h"

#include <QGuiApplication>
#include <QLabel>
#include <QResizeEvent>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

#include "myforms.h"
#include "qt_app.h"

namespace vfp {
namespace {

class ScaleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::EnsureQApplication(); }
};

struct DpiCase {
    int dpi;
    int index;
    double factor;
};
class ScaleTableTest : public ::testing::TestWithParam<DpiCase> {};

TEST_P(ScaleTableTest, Edges) {
    const ScaleStep s = ScaleForDpi(GetParam().dpi);
    EXPECT_EQ(s.index, GetParam().index);
    EXPECT_DOUBLE_EQ(s.factor, GetParam().factor);
}

// Up to 110 DPI is step 0, 111 to 134 is 1.25, 135 to 170 is 1.5, and 171 and above, 480 included,
// is 2.0.
INSTANTIATE_TEST_SUITE_P(Table, ScaleTableTest,
                         ::testing::Values(DpiCase{96, 0, 1.0}, DpiCase{110, 0, 1.0},
                                           DpiCase{111, 1, 1.25}, DpiCase{134, 1, 1.25},
                                           DpiCase{135, 2, 1.5}, DpiCase{170, 2, 1.5},
                                           DpiCase{171, 3, 2.0}, DpiCase{480, 3, 2.0}));

// A window that lays out its one control on resizing, as the help window does.
class SelfPlacing : public QWidget {
public:
    SelfPlacing() : child(new QLabel(QStringLiteral("x"), this)) {
        child->setGeometry(10, 20, 100, 30);
    }
    QLabel* child;
    int resizes = 0;

protected:
    void resizeEvent(QResizeEvent*) override {
        ++resizes;
        // Pins the label against the right edge at its current y, so the test can tell that this
        // layout ran after scaling.
        child->move(width() - child->width(), child->y());
    }
};

TEST_F(ScaleTest, ZeroByZeroChangesNothing) {
    SelfPlacing w;
    w.setGeometry(100, 100, 300, 200);
    const QFont before = w.font();
    // A 0/0 ratio must leave the geometry, the child and the font as they were.
    ScaleForm(&w, 0, 0, false);
    EXPECT_EQ(w.geometry(), QRect(100, 100, 300, 200));
    EXPECT_EQ(w.child->geometry(), QRect(10, 20, 100, 30));
    EXPECT_EQ(w.font(), before);
}

TEST_F(ScaleTest, CentredWindowKeepsItsCentre) {
    SelfPlacing w;
    w.setGeometry(100, 100, 300, 200);
    SetFormPosition(&w, TPosition::poScreenCenter);
    w.show();
    const QPoint before = w.pos();
    ScaleForm(&w, 4, 3, false);  // 100 pixels wider
    // 300 * 4/3 = 400, and 200 * 4/3 = 266.67, rounded to 267. The centre stays put because the
    // window moves left by 100/2 = 50 and up by 67/2, cut down to 33.
    EXPECT_EQ(w.size(), QSize(400, 267));
    EXPECT_EQ(w.pos(), before - QPoint(50, 33));
    // The control is scaled, and the window's own layout has placed it
    // against its new right edge.
    QCoreApplication::processEvents();
    // The label goes from 100x30 at y 20 to 133x40 at y 27, and resizeEvent then places it at x
    // 400 - 133.
    EXPECT_EQ(w.child->geometry(), QRect(400 - 133, 27, 133, 40));
}

TEST_F(ScaleTest, UncentredWindowKeepsItsCornerAndStaysOnTheWorkArea) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    SelfPlacing w;
    w.setGeometry(area.x() + 10, area.y() + 10, 300, 200);
    ScaleForm(&w, 2, 1, true);
    EXPECT_EQ(w.pos(), QPoint(area.x() + 10, area.y() + 10));

    SelfPlacing big;
    big.setGeometry(area.right() - 300, area.y(), 300, 200);
    ScaleForm(&big, 2, 1, true);
    // Doubling the 300-wide window at the right edge to 600 would overrun, so it is pulled back
    // until its frame ends on the area's last pixel.
    EXPECT_EQ(big.frameGeometry().right(), area.right());
}

TEST_F(ScaleTest, StandardizeFormFontFollowsTheScreenAndSwitchesHintsOn) {
    QWidget w;
    w.setObjectName(QStringLiteral("helpdialog"));
    w.resize(300, 200);
    SetFormShowHint(&w, false);
    const double factor = StandardizeFormFont(&w, false);
    EXPECT_TRUE(FormShowHint(&w));
    EXPECT_DOUBLE_EQ(factor, ScaleForDpi(GetFormDPI(&w)).factor);
    EXPECT_DOUBLE_EQ(LastFormScale().factor, factor);
    EXPECT_EQ(w.width(), qRound(300 * factor));
    EXPECT_DOUBLE_EQ(StandardizeFormFont(nullptr, false), 1.0);
}

}  // namespace
}  // namespace vfp
