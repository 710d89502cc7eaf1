// Building a window as designed at 120 pixels per inch: controls are placed
// in designed pixels, scaled to the screen, and each may follow the window's
// size (anchors). The main window and each of its tabs build through the
// one design of the window, so that they scale and follow alike.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QWidget;

namespace vfp {

class TFormDesign {
public:
    // How a control follows the window's size.
    enum Follow { Fixed = 0, Wider = 1, Taller = 2, Right = 4, Down = 8 };

    double Scale() const { return scale_; }
    void SetScale(double scale) { scale_ = scale; }
    // Screen pixels for a length designed at 120 pixels per inch.
    int Scaled(int designed) const;

    // The window's size as designed (screen pixels); the anchors move and
    // stretch the controls by how much the window differs from it.
    void SetDesignedSize(QSize size) { designedsize_ = size; }
    QSize DesignedSize() const { return designedsize_; }
    void follow(QWidget* w, int how);
    void LayoutTo(QSize windowsize) const;

    void place(QWidget* w, int left, int top, int width, int height) const;
    // At its own natural size.
    void place(QWidget* w, int left, int top) const;

    QLabel* label(QWidget* parent, const QString& caption, int left, int top) const;
    // A box with its caption above it; a box across the tab grows with it.
    QLineEdit* editbox(QWidget* parent, const char* name, const QString& caption, int left,
                       int top, int width, int height);
    QPushButton* button(QWidget* parent, const char* name, const QString& caption,
                        const QString& hint, int left, int top, int width, int height) const;
    // The "Browse" button beside a file box.
    QPushButton* browsebutton(QWidget* parent, const char* name, int top);
    QCheckBox* checkbox(QWidget* parent, const char* name, const QString& caption, int left,
                        int top, bool checked, const QString& hint = QString()) const;
    QSpinBox* spinedit(QWidget* parent, const char* name, int left, int top, int width,
                       int minimum, int maximum, int value) const;

private:
    struct Anchored {
        QWidget* w;
        QRect designed;  // screen pixels at the design size
        int how;
    };
    double scale_ = 1.0;
    QSize designedsize_;
    std::vector<Anchored> anchored_;
};

}  // namespace vfp
