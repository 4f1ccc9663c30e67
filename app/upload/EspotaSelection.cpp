/*
 * Checks candidate paths for the upload tool and reopens the operator's tool dialog until one
 * passes. A chosen path must be a regular file whose name matches the platform's tool name;
 * otherwise the field is emptied, a notice is shown and the dialog opens again. A cancel either
 * gives up at once or, with askGiveUp, asks whether to abandon the write and reopens the dialog on
 * No.
 */
#include "EspotaSelection.h"

#include <QFileInfo>

#include "MessageBox.h"
#include "Operator.h"

namespace ifb {

bool IsToolFile(const QString& path) {
    // isFile follows links and is true for regular files only.
    return !path.isEmpty() && QFileInfo(path).isFile();
}

bool IsAcceptedEspotaPath(const QString& path) {
    if (!IsToolFile(path)) return false;
    // Either separator on Windows: Qt's file dialog gives '/', a typed path '\\'.
    const QString name = QFileInfo(path).fileName();
#ifdef Q_OS_WIN
    return name.compare(QLatin1String("espota.exe"), Qt::CaseInsensitive) == 0;
#else
    return name.compare(QLatin1String("espota.py"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("espota"), Qt::CaseInsensitive) == 0;
#endif
}

bool SelectEspota(Operator& op, QString& appEspOta, bool askGiveUp) {
    // The dialog opens on the current setting; appEspOta changes only on an accepted choice, so
    // giving up leaves it as it was.
    QString field = appEspOta;
    for (;;) {
        const std::optional<QString> chosen = op.runEspotaDialog(field);
        if (chosen) {
            if (IsAcceptedEspotaPath(*chosen)) {
                appEspOta = *chosen;
                return true;
            }
            field.clear();
            showMessage(
                QStringLiteral("有効なファイルパスではありません。\n\n「espota.exe」を再選択してください。"),
                std::nullopt, MsgIcon::None, MsgButtons::Ok, MsgOwner::MainWindow);
            continue;
        }
        if (!askGiveUp) return false;
        const MsgAnswer giveUp =
            showMessage(QStringLiteral("ファームウェア書き込みは完了していません。\n中止しますか。"),
                        QStringLiteral("ファームウェア書き込みの中止"), MsgIcon::Question, MsgButtons::YesNo,
                        MsgOwner::MainWindow);
        if (giveUp == MsgAnswer::Yes) return false;
    }
}

}  // namespace ifb
