#include <QApplication>
#include <QStyle>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "appicon.h"
#include "commandline.h"
#include "file.h"
#include "unit1.h"
#include "visualstyle.h"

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

    QApplication app(argc, argv);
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

    vfp::TForm1 Form1(std::move(args));
    Form1.show();
    return app.exec();
}
