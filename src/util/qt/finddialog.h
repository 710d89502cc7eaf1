// The modeless find box shared by the event log and the help window: the
// text to find, match case, and on request whole word and a direction.
// "Find Next" is offered once there is text to find; Cancel closes the box.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace vfp {

class TFindDialog : public QDialog {
public:
    // The choices offered beside match case.
    enum Option { NoOptions = 0, WholeWordOption = 1, DirectionOption = 2 };

    TFindDialog(QWidget* parent, int options);

    QString FindText() const;
    void SetFindText(const QString& text);
    // False when the choice is not offered.
    bool WholeWord() const;
    void SetWholeWord(bool on);
    bool MatchCase() const;
    void SetMatchCase(bool on);
    // Down unless Up is chosen (always down when not offered).
    bool SearchDown() const;

    QPushButton* FindNextButton() const { return findnext_; }

    // Called for every "Find Next".
    std::function<void()> OnFind;

    // Shown above every window of the program (a help window stays on top)
    // and inside the work area.
    void setVisible(bool visible) override;

private:
    QLineEdit* findtexted_;
    QCheckBox* wholewordcb_;
    QCheckBox* matchcasecb_;
    QGroupBox* direction_;
    QRadioButton* uprb_;
    QPushButton* findnext_;
};

}  // namespace vfp
