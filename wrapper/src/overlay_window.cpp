/*
 * Builds the wrapper's window from a finished RegistrationReport and ends the application when the
 * importer leaves the session bus. ContentView chooses between the success text and the list of
 * problems once, in its constructor, and does not change it later. The delegate is driven by the
 * bus: the watcher's signal reaches applicationTerminated, which quits. Widgets, shortcut and
 * watcher belong to their Qt parents, so nothing is deleted by hand.
 */
#include "velm/wrapper/overlay_window.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "symbols.h"
#include "velm/installation/bundle_layout.h"
#include "velm/installation/linux_wording.h"

namespace velm {

namespace {

using installation::linuxWording;

const QColor kGreen(52, 199, 89);
const QColor kOrange(255, 149, 0);

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A symbol and a text side by side, as one label.
QWidget* symbolLabel(std::string_view symbol, const QColor& symbolColor, const QString& text, const QFont& font,
                     QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  // The gap follows the font: a space 4 pixels wide gives 6.
  layout->setSpacing(QFontMetrics(font).horizontalAdvance(QLatin1Char(' ')) + 2);
  auto* icon = new QLabel(row);
  const int size = QFontMetrics(font).height();
  // The icon is as tall as a line of the text, and the pixel ratio is passed along for scaled
  // displays. The parent is read here, so it must not be null.
  icon->setPixmap(wrapper::symbolPixmap(symbol, symbolColor, size, parent->devicePixelRatioF()));
  // A pixmap has no text for a screen reader, so the symbol's name is given instead.
  icon->setAccessibleName(qt(symbol));
  auto* label = new QLabel(text, row);
  label->setFont(font);
  layout->addWidget(icon);
  layout->addWidget(label);
  // Takes up the spare width, which keeps the icon and text together at the start of the row.
  layout->addStretch(1);
  return row;
}

}  // namespace

ContentView::ContentView(const wrapper::RegistrationReport& report, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("registration"));
  setWindowTitle(QStringLiteral("Velm Walk Route Overlay"));
  setMinimumWidth(420);

  auto* column = new QVBoxLayout(this);
  column->setSpacing(18);
  column->setContentsMargins(28, 28, 28, 28);

  // The title-2 font: 17 points where the body text has 13.
  QFont title = font();
  // Scales the user's own font instead of fixing a size: 10 points become 10 * 17 / 13, about
  // 13.1.
  title.setPointSizeF(title.pointSizeF() * 17.0 / 13.0);
  title.setWeight(QFont::DemiBold);
  column->addWidget(symbolLabel("point.topleft.down.curvedto.point.bottomright.up", palette().color(QPalette::Text),
                                QStringLiteral("Velm Walk Route Overlay"), title, this));

  auto* lines = new QVBoxLayout;
  lines->setSpacing(8);
  QString secondaryText;
  // One unregistered item among the four is enough for the warning branch.
  if (report.succeeded()) {
    lines->addWidget(symbolLabel("checkmark.circle.fill", kGreen, qt(linuxWording("FxPlug generator installed")),
                                 font(), this));
    secondaryText = qt(linuxWording("Open Motion or Final Cut Pro to use the Velm Walk generator."));
  } else {
    // Saying "installed" here would hide that the hosts will not find it.
    lines->addWidget(symbolLabel("exclamationmark.triangle.fill", kOrange,
                                 qt(linuxWording("FxPlug generator could not be registered")), font(), this));
    QStringList problems;
    for (const auto& item : report.items) {
      // Items that did register are left out, so the text holds just the obstacles, one below the
      // other.
      if (!item.registered()) problems << qt(item.description());
    }
    secondaryText = problems.join(QLatin1Char('\n'));
  }
  auto* secondary = new QLabel(secondaryText, this);
  secondary->setObjectName(QStringLiteral("secondaryText"));
  // Descriptions contain whole paths, which may be wider than the window; being selectable, they
  // can be copied into a terminal.
  secondary->setWordWrap(true);
  secondary->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QPalette secondaryPalette = secondary->palette();
  // QLabel draws its text in the WindowText role, so that role is replaced. Taking the colour from
  // the palette keeps the text readable in light and dark themes.
  secondaryPalette.setColor(QPalette::WindowText, palette().color(QPalette::PlaceholderText));
  secondary->setPalette(secondaryPalette);
  lines->addWidget(secondary);
  column->addLayout(lines);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  close->setDefault(true);
  buttons->addWidget(close, 0, Qt::AlignVCenter);
  column->addLayout(buttons);
  column->addStretch(1);

  // Close is the window's cancel action; closing the last window quits.
  connect(close, &QPushButton::clicked, this, &QWidget::close);
  // A plain QWidget, unlike QDialog, does not close on Escape by itself.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, &QWidget::close);
}

OverlayApplicationDelegate::OverlayApplicationDelegate(QObject* parent) : QObject(parent) {}

void OverlayApplicationDelegate::applicationDidFinishLaunching(QDBusConnection bus) {
  // Leaves watcher_ null, so then only closing the window ends the application.
  if (!bus.isConnected()) return;
  // Reports only the loss of the name. If the importer is not running yet, nothing happens until
  // it has started and ended again.
  watcher_ = new QDBusServiceWatcher(qt(installation::kImporterIdentifier), bus,
                                     QDBusServiceWatcher::WatchForUnregistration, this);
  connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this,
          &OverlayApplicationDelegate::applicationTerminated);
  // A second wrapper finds the name taken; it watches all the same.
  if (QDBusConnectionInterface* names = bus.interface()) {
    // Without queueing, a taken name is refused at once, and this wrapper does not inherit it when
    // the first one ends. The reply is ignored because the watch is already active.
    names->registerService(qt(installation::kWrapperIdentifier), QDBusConnectionInterface::DontQueueService);
  }
}

void OverlayApplicationDelegate::applicationTerminated(const QString& name) {
  // The slot is public and may be called with another name, so the name is compared even though
  // the watcher follows just this one.
  if (name == qt(installation::kImporterIdentifier)) QCoreApplication::quit();
}

}  // namespace velm
