#include <QApplication>
#include <QStyle>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "appicon.h"
#include "commandline.h"
#include "file.h"
#include "unit1.h"
#include "visualstyle.h"

namespace {

const char kNoDisplay[] =
    "velfilepatcher: no display to open the window on; to patch without one, use velpatch "
    "(velpatch --help lists its commands)\n";

[[noreturn]] void NoDisplay() {
    std::fputs(kNoDisplay, stderr);
    std::fflush(stderr);
    _exit(1);
}

// Whether a window could be opened at all: a display of either kind, or a
// platform chosen by hand (-platform, QT_QPA_PLATFORM), which Qt then judges.
bool DisplayPossible(const std::vector<std::string>& args) {
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(var);
        if (value && *value) return true;
    }
    for (const std::string& a : args)
        if (a == "-platform" || a == "--platform") return true;
    return false;
}

// Qt's own messages while it looks for a display: a display that cannot be
// reached ends in a fatal message and an abort, which becomes the one plain
// line above and exit status 1; the rest is held back and shown once the
// window could start.
std::vector<std::string>* g_startupmessages = nullptr;

void StartupMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtFatalMsg) NoDisplay();
    if (g_startupmessages) g_startupmessages->push_back(text.toLocal8Bit().toStdString());
}

}  // namespace

int main(int argc, char* argv[]) {
    // Before anything is opened: a launcher may start us with standard
    // streams closed, and no file of ours may take their place.
    vfp::PrepareProcess();
    // Answered before QApplication, which needs a display.
    switch (vfp::WindowInfoRequest(std::vector<std::string>(argv, argv + argc))) {
        case vfp::InfoRequest::help: std::fputs(vfp::WindowHelpText().c_str(), stdout); return 0;
        case vfp::InfoRequest::version:
            std::fputs(vfp::WindowVersionText().c_str(), stdout);
            return 0;
        case vfp::InfoRequest::none: break;
    }
    const bool styleasked = vfp::StyleAskedFor(std::vector<std::string>(argv, argv + argc));
    if (!DisplayPossible(std::vector<std::string>(argv, argv + argc))) NoDisplay();

    std::vector<std::string> startupmessages;
    g_startupmessages = &startupmessages;
    const QtMessageHandler qthandler = qInstallMessageHandler(StartupMessages);
    QApplication app(argc, argv);
    qInstallMessageHandler(qthandler);
    g_startupmessages = nullptr;
    for (const std::string& m : startupmessages) std::fprintf(stderr, "%s\n", m.c_str());
    // Qt has taken its own options (-style, -platform, -geometry, -reverse
    // ...) out of argv; the rest are the program's.
    std::vector<std::string> args(argv, argv + argc);
    QCoreApplication::setOrganizationName(QStringLiteral("velfilepatcher"));
    QCoreApplication::setApplicationName(QStringLiteral("velfilepatcher"));
    // Ties the window to its desktop entry (and so to the installed icon)
    // where the desktop matches windows to entries by name.
    QGuiApplication::setDesktopFileName(QStringLiteral("velfilepatcher"));
    QApplication::setWindowIcon(vfp::ApplicationIcon());

    // The desktop's own style and palette (a dark one included) win; the
    // program's look stands in only for Qt's plain fallback.
    if (vfp::UseOwnVisualStyle(styleasked, QApplication::style()->name(),
                               QApplication::palette()) &&
        !vfp::SelectVisualStyle(vfp::kIcebergClassico))
        std::fputs("Cannot select visual style \"Iceberg Classico\"; using the default look.\n",
                   stderr);
    // Fusion chosen otherwise (by the user, or for a dark palette) keeps its
    // frames at fractional scales too.
    if (QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0)
        if (QStyle* crisp = vfp::CreateCrispFusion()) QApplication::setStyle(crisp);

    vfp::TForm1 Form1(std::move(args));
    Form1.show();
    return app.exec();
}
