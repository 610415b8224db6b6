// SPDX-License-Identifier: Apache-2.0
#include <QApplication>
#include <QSettings>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "CodePage.h"
#include "MainU.h"

namespace {

// Starts the console: the command line is settled first, and the window is built only if that left
// nothing answered or refused. readCommandLine returns either an exit status or the recording
// folder, and main acts on the status before it touches the application object. After that the
// order matters: initialize, create the form, hand it its folder and settings, then run the event
// loop.
struct CommandLine {
    int status = -1;           // >= 0: answered (or refused) without a window
    std::string recordFolder;  // UTF-8; empty: Record/ beside the program
};

// --help and --version answer without opening a window; --record-dir moves the recordings.
CommandLine readCommandLine(int argc, char** argv) {
    CommandLine line;
    static constexpr const char* kRecordDir = "--record-dir";
    // Arguments are taken left to right, and the first help, version or bad one ends the scan. A
    // repeated --record-dir overwrites the earlier folder.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::printf(
                "Usage: qzconsole [--record-dir DIR]\n"
                "The console of the two-line recording box: one window, every device function a "
                "button.\nIt opens the box through libReVavadUdo.so beside it; drive the lines with "
                "qzline or qzlines.\n\n"
                "Options:\n"
                "  --record-dir DIR  record into DIR/111.wav and open the file dialogs there\n"
                "                    (default: Record/ beside the program; the folder is not created)\n"
                "  -h, --help        this text\n"
                "  --version         the version\n");
            line.status = 0;
            return line;
        }
        if (arg == "--version") {
            std::printf("qzconsole %s\n", QZ_VERSION);
            line.status = 0;
            return line;
        }
        std::string folder;
        // The next argument is consumed whatever it looks like, so "--record-dir --help" names a
        // folder called "--help".
        if (arg == kRecordDir && i + 1 < argc) {
            folder = argv[++i];
        } else if (arg.starts_with(std::string(kRecordDir) + "=")) {
            // Skips the 12 characters of the option and the "=": "--record-dir=/tmp/a" gives
            // "/tmp/a".
            folder = arg.substr(std::strlen(kRecordDir) + 1);
        } else if (arg == kRecordDir) {
            std::fprintf(stderr, "qzconsole: --record-dir needs a folder; see qzconsole --help\n");
            line.status = 2;
            return line;
        } else {
            std::fprintf(stderr, "qzconsole: unknown argument '%s'; see qzconsole --help\n", argv[i]);
            line.status = 2;
            return line;
        }
        // Catches "--record-dir=" and a quoted empty argument, since an empty recordFolder would
        // silently mean the default.
        if (folder.empty()) {
            std::fprintf(stderr, "qzconsole: --record-dir needs a folder; see qzconsole --help\n");
            line.status = 2;
            return line;
        }
        // The log shows the full path, whatever folder the console was started in.
        std::error_code ec;
        const std::filesystem::path full = std::filesystem::absolute(folder, ec);
        // Normalizing works on the text alone, so the folder need not exist: "a/../b" started in
        // /home/x becomes /home/x/b. If no absolute path can be formed, the folder stays as typed.
        line.recordFolder = ec ? folder : full.lexically_normal().string();
    }
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    const CommandLine line = readCommandLine(argc, argv);
    if (line.status >= 0) return line.status;
    Application->Initialize();
    QApplication::setApplicationName(QStringLiteral("qzconsole"));
    QApplication::setApplicationVersion(QStringLiteral(QZ_VERSION));
    Application->InstallQtChinese();
    // As the line panel keeps its own: revavadudo/qzconsole.ini in the user's settings folder.
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("revavadudo"),
                       QStringLiteral("qzconsole"));
    Application->CreateForm(Form1);
    Form1->RecordFolder = AnsiString(qztext::utf8ToCp936(line.recordFolder));
    // The form gets a pointer to a local of main, which stays alive until Run has returned.
    Form1->KeepPlaceIn(&settings);
    Application->Run();
    return 0;
}
