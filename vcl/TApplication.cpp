// SPDX-License-Identifier: Apache-2.0
#include "TApplication.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "CodePage.h"

// Never destroyed: Qt's own globals may already be gone when ours would be.
TApplication* Application = new TApplication;

namespace {
// QApplication keeps referring to the count and the array for as long as it lives, so both have
// static storage. Only the program's name is passed; the null ends the array.
int argCount = 1;
char* args[] = {program_invocation_name, nullptr};
}  // namespace

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication() {
    // The forms go first, since no widget may outlive the QApplication. Left to the base
    // destructor, they would be destroyed only after app_.
    DestroyComponents();
    app_.reset();
}

void TApplication::Initialize() {
    // A second call keeps the existing QApplication, as a process can have only one.
    if (!app_) app_ = std::make_unique<QApplication>(argCount, args);
}

void TApplication::Run() {
    if (!app_) throw std::logic_error("TApplication::Run before Initialize");
    if (!mainForm_) throw std::logic_error("TApplication::Run without a form");
    mainForm_->Show();
    QApplication::exec();
}

QTranslator* TApplication::InstallQtChinese() {
    if (!app_) throw std::logic_error("TApplication::InstallQtChinese before Initialize");
    auto* translator = new QTranslator(app_.get());
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        // Deleted at once, or the unused translator would stay with its parent until the
        // application ends.
        delete translator;
        return nullptr;
    }
    return translator;
}

AnsiString TApplication::GetExeName() const {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // When the link cannot be read, the name the program was started by stands in; it may be no
    // full path.
    return AnsiString(qztext::utf8ToCp936(ec ? std::string(program_invocation_name) : exe.string()));
}
