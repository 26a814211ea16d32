/*
 * Shows a file selected in the desktop's file manager by calling ShowItems over the session D-Bus,
 * and opens the containing folder instead when there is no bus or the call fails. The call is
 * asynchronous, so the function returns before its outcome is known.
 */
#include "velm/desktop/file_manager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QUrl>

namespace velm::desktop {

void revealInFileManager(const std::filesystem::path& item) {
  const QUrl itemUrl = QUrl::fromLocalFile(QString::fromStdString(item.string()));
  const QUrl folderUrl = QUrl::fromLocalFile(QString::fromStdString(item.parent_path().string()));
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    QDesktopServices::openUrl(folderUrl);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{itemUrl.toString()} << QString();
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [folderUrl](QDBusPendingCallWatcher* finished) {
    // A missing service, an error reply or no answer within 5000 ms all end here as an error.
    if (QDBusPendingReply<> reply = *finished; reply.isError()) QDesktopServices::openUrl(folderUrl);
    finished->deleteLater();
  });
}

}  // namespace velm::desktop
