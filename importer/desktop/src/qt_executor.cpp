#include "velm/desktop/qt_executor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

namespace velm::desktop {

void QtExecutor::execute(std::function<void()> work, std::function<void()> completion) {
  QPointer<QObject> context = context_;
  QThreadPool::globalInstance()->start([context, work = std::move(work), completion = std::move(completion)] {
    work();
    // The context is only looked at on the GUI thread, where it is deleted.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [context, completion] {
          if (context) completion();
        },
        Qt::QueuedConnection);
  });
}

}  // namespace velm::desktop
