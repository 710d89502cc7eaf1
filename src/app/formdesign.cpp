/*
 * Creates and positions a window's controls from coordinates designed at a fixed pixel density,
 * multiplying each by scale_ when it is placed. Controls registered with follow keep the geometry
 * they have at that moment, and LayoutTo later moves or stretches them by how far the window
 * differs from the designed size. So follow has to come after a control is placed, so that the
 * recorded rectangle is already in screen pixels, and SetDesignedSize has to come before LayoutTo
 * is used.
 */
#include "formdesign.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QWidget>
#include <algorithm>

namespace vfp {

// Rounds to the nearest pixel: at scale 1.25 a designed width of 738 gives 922.5, which becomes
// 923.
int TFormDesign::Scaled(int designed) const { return qRound(designed * scale_); }

void TFormDesign::follow(QWidget* w, int how) { anchored_.push_back({w, w->geometry(), how}); }

void TFormDesign::LayoutTo(QSize windowsize) const {
    // dx and dy are negative when the window is smaller than designed, which moves anchored
    // controls left or up.
    const int dx = windowsize.width() - designedsize_.width();
    const int dy = windowsize.height() - designedsize_.height();
    for (const Anchored& a : anchored_) {
        QRect r = a.designed;
        if (a.how & Right) r.translate(dx, 0);
        if (a.how & Down) r.translate(0, dy);
        // The flags combine as bits, so Right together with Wider both moves and stretches. max
        // keeps at least one pixel: a width of 100 with dx of -150 becomes 1, not -50.
        if (a.how & Wider) r.setWidth(std::max(1, r.width() + dx));
        if (a.how & Taller) r.setHeight(std::max(1, r.height() + dy));
        a.w->setGeometry(r);
    }
}

void TFormDesign::place(QWidget* w, int left, int top, int width, int height) const {
    w->setGeometry(Scaled(left), Scaled(top), Scaled(width), Scaled(height));
}

void TFormDesign::place(QWidget* w, int left, int top) const {
    // adjustSize gives the control its natural size first; only the position is scaled here, and
    // the size comes from the control's own font and text.
    w->adjustSize();
    w->move(Scaled(left), Scaled(top));
}

QLabel* TFormDesign::label(QWidget* parent, const QString& caption, int left, int top) const {
    auto* l = new QLabel(caption, parent);
    place(l, left, top);
    return l;
}

QLineEdit* TFormDesign::editbox(QWidget* parent, const char* name, const QString& caption,
                                int left, int top, int width, int height) {
    // The caption stands above the box.
    QLabel* l = label(parent, caption, left, top - 19);
    // The caption sits 19 designed pixels above the box; as the box's buddy it moves the focus to
    // the box when its underlined letter is pressed with Alt.
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    place(e, left, top, width, height);
    l->setBuddy(e);
    // The file boxes run across the tab and grow with it.
    if (width >= 700) follow(e, Wider);
    return e;
}

QPushButton* TFormDesign::button(QWidget* parent, const char* name, const QString& caption,
                                 const QString& hint, int left, int top, int width,
                                 int height) const {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    b->setToolTip(hint);
    // Without this, a focused button would become the dialog's default button and could take the
    // Enter key from the main button.
    b->setAutoDefault(false);
    place(b, left, top, width, height);
    return b;
}

QPushButton* TFormDesign::browsebutton(QWidget* parent, const char* name, int top) {
    // Left 769 places the button just past a 738-wide file box starting at 30, which ends at 768.
    QPushButton* b = button(parent, name, QStringLiteral("Browse"),
                            QStringLiteral("Browse for file"), 769, top, 72, 31);
    follow(b, Right);
    return b;
}

QCheckBox* TFormDesign::checkbox(QWidget* parent, const char* name, const QString& caption,
                                 int left, int top, bool checked, const QString& hint) const {
    auto* c = new QCheckBox(caption, parent);
    c->setObjectName(QLatin1String(name));
    c->setToolTip(hint);
    c->setChecked(checked);
    place(c, left, top);
    return c;
}

QSpinBox* TFormDesign::spinedit(QWidget* parent, const char* name, int left, int top, int width,
                                int minimum, int maximum, int value) const {
    auto* s = new QSpinBox(parent);
    s->setObjectName(QLatin1String(name));
    s->setRange(minimum, maximum);
    s->setValue(value);
    // The height is fixed at 25 designed pixels, matching the height the tabs pass for their edit
    // boxes.
    place(s, left, top, width, 25);
    return s;
}

}  // namespace vfp
