// The about box: a small modal window with the program's name, its version
// text and a notice line, closed with OK. The component keeps the texts it
// is handed and builds the window each time it is shown.
#pragma once

#include <QObject>
#include <QString>

class QWidget;

namespace vfp {

class TvtAboutDialog : public QObject {
    Q_OBJECT

public:
    // The box is centred over parent's window.
    explicit TvtAboutDialog(QWidget* parent);

    const QString& Title() const { return title_; }
    void SetTitle(const QString& title) { title_ = title; }
    const QString& ProgramName() const { return programname_; }
    void SetProgramName(const QString& name) { programname_ = name; }
    const QString& Version() const { return version_; }
    void SetVersion(const QString& version) { version_ = version; }
    const QString& Notice() const { return notice_; }
    void SetNotice(const QString& notice) { notice_ = notice; }

    // Shows the box and returns when the user has closed it.
    void Execute();

private:
    QWidget* owner_;
    QString title_;
    QString programname_;
    QString version_;
    QString notice_;
};

}  // namespace vfp
