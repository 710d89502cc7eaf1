#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "appicon.h"
#include "file.h"
#include "unit1.h"
#include "visualstyle.h"

int main(int argc, char* argv[]) {
    // Before anything is opened: a launcher may start us with standard
    // streams closed, and no file of ours may take their place.
    vfp::PrepareProcess();
    // Copied before Qt removes the options it knows, so that a value after
    // one of our tags reaches us unchanged even when it looks like one of
    // Qt's options.
    std::vector<std::string> args(argv, argv + argc);
    QApplication app(argc, argv);
    // Ties the window to its desktop entry (and so to the installed icon)
    // where the desktop matches windows to entries by name.
    QGuiApplication::setDesktopFileName(QStringLiteral("velfilepatcher"));
    QApplication::setWindowIcon(vfp::ApplicationIcon());

    if (!vfp::SelectVisualStyle(vfp::kIcebergClassico))
        std::fputs("Cannot select visual style \"Iceberg Classico\"; using the default look.\n",
                   stderr);

    vfp::TForm1 Form1(std::move(args));
    Form1.show();
    return app.exec();
}
