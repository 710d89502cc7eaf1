// Shows a bare THelpDisplay with a sample page (a table, a picture, lists
// and links) for looking at the rendering by eye:
//   helpdisplay_demo [page.html] [--quit-after SECONDS]
// Without a page it writes its own sample and picture to a temporary folder.
// The pointer is put over the first link so the status bar shows its target.
#include <QApplication>
#include <QDir>
#include <QLinearGradient>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <fstream>

#include "helpdisplay.h"

namespace {

// The sample page written when no page is given. Its picture.jpg and notes.txt links resolve
// against the folder it is saved into. missing.png is never written, so that image always shows as
// a placeholder. The "Contents:" anchors feed the display's contents list.
const char kPage[] = R"(<html><head><title>Sample</title></head>
<style>h1 {color: navy} .note {color: green; font-style: italic}</style>
<h1>Veltor's File Patcher help</h1>
<a name="Contents:Overview">Overview</a>
<p>This page shows <b>bold</b>, <i>italic</i>, <u>underlined</u> and <font
color=#C00000>coloured</font> text, <code>code</code> and a <span
style="background-color:yellow">highlighted</span> word &amp; entities &copy; &euro;.</p>
<p class=note>A paragraph styled by a class rule.</p>
<a name="Contents:Lists">Lists</a>
<ul><li>Find and replace<li>Create a patch<li>Apply a patch</ul>
<ol><li>Choose the file<li>Press the button</ol>
<a name="Contents:Picture">Picture</a>
<p><img src="picture.jpg" width=160> <img src="missing.png" alt="Not there"></p>
<a name="Contents:Table">Table</a>
<table><tr><th>Tab</th><th>Button</th><tr><td>Create<td>Create and test patch file</table>
<hr>
<p>Links: <a href="https://example.com/help">example.com</a>, <a
href="#top">back to the top</a>, <a href="notes.txt">notes</a>.</p>
)";

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QString page;
    int quitAfter = 0;
    // --quit-after takes the next argument as seconds. Any other argument becomes the page, so the
    // last one wins. A --quit-after with nothing after it falls to the else branch and is itself
    // taken as the page path.
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        // A value that is not a number gives 0 from toInt, which leaves the window open until it
        // is closed.
        if (a == "--quit-after" && i + 1 < argc)
            quitAfter = QString::fromLocal8Bit(argv[++i]).toInt();
        else
            page = a;
    }
    // Declared outside the if so the written files outlive the event loop. The folder and its
    // files are removed when main returns.
    QTemporaryDir temp;
    if (page.isEmpty()) {
        // A 320x200 gradient with a centred label makes a wrong decode or wrong scaling easy to
        // see. The page asks for width 160, so it should appear at half size.
        QImage picture(320, 200, QImage::Format_RGB32);
        QPainter p(&picture);
        QLinearGradient g(0, 0, 320, 200);
        g.setColorAt(0, QColor(30, 90, 200));
        g.setColorAt(1, QColor(250, 200, 60));
        p.fillRect(picture.rect(), g);
        p.setPen(Qt::white);
        p.setFont(QFont(QStringLiteral("Sans"), 28, QFont::Bold));
        p.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("JPEG"));
        p.end();
        picture.save(temp.filePath(QStringLiteral("picture.jpg")), "JPEG");
        // Written so the notes link resolves to an existing file instead of a missing one.
        std::ofstream(temp.filePath(QStringLiteral("notes.txt")).toStdString()) << "notes\n";
        page = temp.filePath(QStringLiteral("page.html"));
        std::ofstream(page.toStdString()) << kPage;
    }

    QMainWindow window;
    auto* display = new vfp::THelpDisplay(&window);
    window.setCentralWidget(display);
    // Without a status bar, hovering a link would have nowhere to show its target.
    display->SetStatusBar(window.statusBar());
    display->SetHideTheCaret(false);
    window.resize(640, 940);
    window.setWindowTitle(QStringLiteral("THelpDisplay"));
    window.show();
    display->LoadHTMLFromFile(page.toStdString(), true);

    // Runs once the event loop is going and the window has been laid out, so cursorRect maps to
    // real viewport pixels.
    QTimer::singleShot(300, display, [display] {
        for (const auto& e : display->URLs()) {
            // Skips anchors, contents markers and empty links, so the pointer lands on the first
            // clickable link text.
            if (e.rec.kind != vfp::ukLink || e.rec.length == 0) continue;
            QTextCursor c(display->document());
            // Position start + 1 lies just after the link's first character, so the cursor
            // rectangle's centre falls on the link text.
            c.setPosition(e.rec.start + 1);
            const QPoint pos = display->cursorRect(c).center();
            // A synthetic move with no buttons, sent to the viewport because that widget receives
            // the display's mouse events.
            QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(display->viewport()->mapToGlobal(pos)),
                             Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(display->viewport(), &move);
            break;
        }
    });
    // Seconds become milliseconds for the timer. Zero or a negative value sets no timer.
    if (quitAfter > 0) QTimer::singleShot(quitAfter * 1000, &app, &QApplication::quit);
    return app.exec();
}
