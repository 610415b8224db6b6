// qzlines: the line panel, the telephone network's side of the virtual box.
#include "PanelWindow.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qzlines"));
    QApplication::setDesktopFileName(QStringLiteral("qzlines"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("qzlines")));
    PanelWindow window;
    window.show();
    return QApplication::exec();
}
