/*
 * Installs the program's Qt look, built as proxies over Qt's Fusion style. CrispFusionStyle lets
 * Fusion paint plain frames and tab-widget frames, then draws their edges again as
 * one-logical-pixel filled strips. IcebergClassicoStyle adds a fixed light palette on top of that.
 * CreateCrispFusion and CreateVisualStyle each make a fresh Fusion base through QStyleFactory and
 * wrap it, returning null when Fusion cannot be made. StyleAskedFor and UseOwnVisualStyle decide
 * whether the program may replace Qt's choice, and SelectVisualStyle installs a style and then its
 * standard palette.
 */
#include "visualstyle.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <cstdlib>

namespace vfp {

namespace {

// Fusion's outline colour, as it derives it from the window colour.
QColor FusionOutline(const QPalette& palette) { return palette.window().color().darker(140); }

// QProxyStyle takes ownership of the Fusion base it is given, so each instance must get a base of
// its own.
class CrispFusionStyle : public QProxyStyle {
public:
    explicit CrispFusionStyle(QStyle* fusion) : QProxyStyle(fusion) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        // Fusion paints first, so the strips below land on top of its frame line; every other
        // element returns unchanged after this call.
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        QColor outline;
        // Plain frames get a colour 8% lighter than Fusion's outline, while the tab pane gets
        // exactly the outline colour.
        if (element == PE_Frame) outline = FusionOutline(option->palette).lighter(108);
        else if (element == PE_FrameTabWidget) outline = FusionOutline(option->palette);
        else return;
        // Filled strips of one logical pixel cover whole device pixels
        // where a line would be rounded away (on whole pixels they cover
        // Fusion's own line exactly).
        const QRectF r = option->rect;
        // save and restore keep the antialiasing change from reaching whatever the caller paints
        // next with this painter.
        painter->save();
        // With antialiasing off, each strip is filled in whole device pixels rather than blended
        // into its neighbours.
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->fillRect(QRectF(r.left(), r.top(), r.width(), 1), outline);
        painter->fillRect(QRectF(r.left(), r.bottom(), r.width(), 1), outline);
        painter->fillRect(QRectF(r.left(), r.top(), 1, r.height()), outline);
        painter->fillRect(QRectF(r.right(), r.top(), 1, r.height()), outline);
        painter->restore();
    }
};

class IcebergClassicoStyle : public CrispFusionStyle {
public:
    explicit IcebergClassicoStyle(QStyle* fusion) : CrispFusionStyle(fusion) {
        // The object name is the style's public name, so code that reads objectName() sees the
        // same text that CreateVisualStyle accepts.
        setObjectName(kIcebergClassico);
    }

    QPalette standardPalette() const override {
        // Frost on the surfaces, deep ink for text, a glacier blue for
        // selection; Fusion shades its bevels and gradients from these.
        const QColor frost(0xE4, 0xEC, 0xF4);
        const QColor ice(0xD2, 0xDF, 0xEC);
        const QColor snow(0xFB, 0xFD, 0xFF);
        const QColor ink(0x1A, 0x2A, 0x3A);
        const QColor glacier(0x3E, 0x7F, 0xBF);
        const QColor slate(0x8C, 0x9C, 0xAC);

        // This constructor derives every role from these two colours; the roles set below then
        // override some of those derived shades.
        QPalette p(ice, frost);  // button, window
        p.setColor(QPalette::WindowText, ink);
        p.setColor(QPalette::Text, ink);
        p.setColor(QPalette::ButtonText, ink);
        p.setColor(QPalette::Base, snow);
        p.setColor(QPalette::AlternateBase, QColor(0xEE, 0xF3, 0xF9));
        p.setColor(QPalette::Light, Qt::white);
        p.setColor(QPalette::Midlight, QColor(0xEC, 0xF2, 0xF8));
        p.setColor(QPalette::Mid, QColor(0xA9, 0xB9, 0xCA));
        p.setColor(QPalette::Dark, QColor(0x7D, 0x90, 0xA4));
        p.setColor(QPalette::Shadow, QColor(0x4A, 0x5A, 0x6B));
        p.setColor(QPalette::Highlight, glacier);
        p.setColor(QPalette::HighlightedText, Qt::white);
        p.setColor(QPalette::ToolTipBase, QColor(0xF2, 0xF8, 0xFE));
        p.setColor(QPalette::ToolTipText, ink);
        p.setColor(QPalette::PlaceholderText, slate);
        p.setColor(QPalette::Link, QColor(0x1F, 0x5F, 0xA0));
        p.setColor(QPalette::LinkVisited, QColor(0x4F, 0x4F, 0x9A));
        p.setColor(QPalette::BrightText, Qt::white);
        // Setting a colour without a group sets it in every group, so the Disabled overrides must
        // come after the general settings or they would be overwritten.
        for (QPalette::ColorRole role :
             {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            p.setColor(QPalette::Disabled, role, slate);
        p.setColor(QPalette::Disabled, QPalette::Base, frost);
        p.setColor(QPalette::Disabled, QPalette::Highlight, slate);
        return p;
    }
};

}  // namespace

QStyle* CreateCrispFusion() {
    QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    if (!fusion) return nullptr;
    auto* style = new CrispFusionStyle(fusion);
    // The wrapper reports the name "Fusion", so a name check such as UseOwnVisualStyle's still
    // recognises it as Fusion.
    style->setObjectName(QStringLiteral("Fusion"));
    return style;
}

QStyle* CreateVisualStyle(const QString& name) {
    // The comparison is exact and case-sensitive, and it runs before any Fusion base is created,
    // so an unknown name allocates nothing.
    if (name != kIcebergClassico) return nullptr;
    QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    if (!fusion) return nullptr;
    return new IcebergClassicoStyle(fusion);
}

bool StyleAskedFor(const std::vector<std::string>& args) {
    // QT_STYLE_OVERRIDE counts only when it is set and non-empty.
    const char* env = std::getenv("QT_STYLE_OVERRIDE");
    if (env && *env) return true;
    // Index 0 is the program and is skipped. rfind(prefix, 0) == 0 is a prefix test, so
    // "--style=fusion" matches while "-styles" does not.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-style" || a == "--style" || a.rfind("-style=", 0) == 0 ||
            a.rfind("--style=", 0) == 0)
            return true;
    }
    return false;
}

bool UseOwnVisualStyle(bool styleasked, const QString& stylename, const QPalette& palette) {
    if (styleasked) return false;
    // Light text on a dark window means a dark palette. For example, a window lightness of 30
    // against a text lightness of 220 returns false.
    if (palette.color(QPalette::Window).lightness() <
        palette.color(QPalette::WindowText).lightness())
        return false;
    const QString name = stylename.toLower();
    // Only Qt's own fallbacks qualify, compared case-insensitively; any other desktop style keeps
    // its look.
    return name == QLatin1String("fusion") || name == QLatin1String("windows");
}

bool SelectVisualStyle(const QString& name) {
    QStyle* style = CreateVisualStyle(name);
    // When no style is made, nothing has been changed, so the current style and palette stay.
    if (!style) return false;
    QApplication::setStyle(style);  // the application owns it from here
    // The palette is taken from the style just installed, so the application gets that style's own
    // colours.
    QApplication::setPalette(style->standardPalette());
    return true;
}

}  // namespace vfp
