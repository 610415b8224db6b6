// SPDX-License-Identifier: Apache-2.0
#pragma once
// Qt's own texts (the file dialog, standard buttons) in Chinese, as the rest
// of the window, when the system has Qt's translations installed (Debian:
// qt6-translations-l10n). Without them Qt's texts stay in English.

class QCoreApplication;
class QTranslator;

// The translator installed on app (and owned by it), or null when Qt's
// Chinese translations are not there.
QTranslator* installQtChinese(QCoreApplication& app);
