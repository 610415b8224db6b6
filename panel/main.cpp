// SPDX-License-Identifier: Apache-2.0
// qzlines: the line panel, the telephone network's side of the virtual box.
#include "PanelWindow.h"
#include "QtChinese.h"
#include "SocketLocation.h"
#include "WindowPlace.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QSettings>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qzlines"));
    QApplication::setApplicationVersion(QStringLiteral(QZ_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("qzlines"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The line panel: drives both lines of the open virtual recording box and shows each line's "
                       "level and spectrogram."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption socket(QStringLiteral("socket"),
                                    QStringLiteral("The box's socket, in place of $REVAVADUDO_SOCKET "
                                                   "and the default location."),
                                    QStringLiteral("PATH"));
    parser.addOption(socket);
    parser.process(app);  // --help and --version print and exit here; a wrong option exits 1
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "qzlines: unexpected argument '%s'; see qzlines --help\n",
                     parser.positionalArguments().first().toLocal8Bit().constData());
        return 2;
    }
    if (parser.isSet(socket)) {
        const std::string path = parser.value(socket).toLocal8Bit().toStdString();
        if (const std::string why = qzbox::SocketLocation::pathProblem(path); !why.empty()) {
            std::fprintf(stderr, "qzlines: --socket %s: %s\n", path.c_str(), why.c_str());
            return 2;
        }
        // The panel's links find the box where qzline would be told to.
        ::setenv("REVAVADUDO_SOCKET", path.c_str(), 1);
    }

    // After the options: --help stays in the language of the command line.
    installQtChinese(app);
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("qzlines")));
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("revavadudo"),
                       QStringLiteral("qzlines"));
    PanelWindow window;
    new WindowPlace(&window, &settings);
    window.show();
    return QApplication::exec();
}
