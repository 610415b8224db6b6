// SPDX-License-Identifier: Apache-2.0
#include "QtChinese.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

// Loads Qt's Chinese texts and installs them on the application, or cleans up and returns null.
QTranslator* installQtChinese(QCoreApplication& app) {
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        // Otherwise app would keep the unused object.
        delete translator;
        return nullptr;
    }
    return translator;
}
