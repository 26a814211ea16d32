/*
 * Shows the result of a plugin installation check and lets the user register the plugin; it also
 * starts an application as a detached process. The window's state is the last inspection, an
 * optional message from the last registration and a flag for one in progress. Checking and
 * registering change that state first and then call refresh, which derives the lines, the message
 * and the register button from it. No handler edits those widgets directly.
 */
#include "velm/desktop/installation_window.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>

#include "velm/desktop/flow_layout.h"
#include "velm/desktop/widgets.h"
#include "velm/installation/bundle_layout.h"
#include "velm/installation/installation_texts.h"

namespace velm {

namespace {

using desktop::qs;
using desktop::TextStyle;

// A tone without its own case gives an invalid QColor, which showLine reads as "keep the normal
// text colour".
QColor toneColour(installation::TextTone tone) {
  switch (tone) {
    case installation::TextTone::good: return QColor(40, 167, 69);
    case installation::TextTone::warning: return QColor(230, 126, 0);
    default: return {};
  }
}

void showLine(desktop::SymbolLabel* label, const installation::InstallationLine& line) {
  label->setText(qs(line.text));
  const QColor colour = toneColour(line.tone);
  label->setSymbol(line.systemImage, colour);
  QPalette palette = label->textLabel()->palette();
  // An untinted line takes its colour from the outer label, whose palette is not changed here.
  // Reading it from the text label would keep the previous tint, such as green after a line goes
  // from good to neutral.
  palette.setColor(QPalette::WindowText, colour.isValid() ? colour : label->palette().color(QPalette::WindowText));
  label->textLabel()->setPalette(palette);
}

}  // namespace

void desktop::DetachedLauncher::openApplication(const std::filesystem::path& applicationURL, Completion completion) {
  const std::filesystem::path program = installation::wrapperProgram(applicationURL);
  // A QProcess object (not the static call) keeps the reason a start failed.
  QProcess process;
  // The path is set as the program alone, so spaces in it do not split it into arguments.
  process.setProgram(QString::fromStdString(program.string()));
  if (process.startDetached()) {
    completion({});
  } else {
    // Adding 1 keeps the error code from being zero: QProcess::FailedToStart is 0 and is reported
    // as 1.
    completion(Unexpected(Error{program.string() + " could not be started: " + process.errorString().toStdString() +
                                    ".",
                                "ApplicationLauncher", static_cast<int>(process.error()) + 1}));
  }
}

// The inspection goes through the member because the parameter has been moved from by then;
// service_ must therefore be declared before inspection_ in the class.
FxPlugInstallationView::FxPlugInstallationView(FxPlugInstallationService service, QWidget* parent)
    : QWidget(parent), service_(std::move(service)), inspection_(service_.inspect()) {
  resize(kWidth, kHeight);
  // The extra 48 covers the left and right margins of 24 each, which leaves 480 for the content.
  setMinimumWidth(480 + 48);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(20);
  header_ = new desktop::SymbolLabel("", {}, TextStyle::title2, this);
  QFont headerFont = desktop::textStyleFont(TextStyle::title2);
  headerFont.setWeight(QFont::DemiBold);
  header_->textLabel()->setFont(headerFont);
  pluginLine_ = new desktop::SymbolLabel("", {}, TextStyle::body, this);
  templateLine_ = new desktop::SymbolLabel("", {}, TextStyle::body, this);
  hint_ = desktop::makeLabel({}, TextStyle::body, this, true);
  message_ = desktop::makeLabel({}, TextStyle::body, this, true, true);
  layout->addWidget(header_);
  layout->addWidget(pluginLine_);
  layout->addWidget(templateLine_);
  layout->addWidget(hint_);
  layout->addWidget(message_);

  auto* buttons = new QWidget(this);
  auto* row = new desktop::FlowLayout(buttons);
  auto* checkButton = desktop::makeButton("", QStringLiteral("Check Again"), buttons);
  registerButton_ = desktop::makeButton("", QStringLiteral("Register or Repair Plugin"), buttons,
                                        desktop::ButtonRole::prominent);
  auto* closeButton = desktop::makeButton("", QStringLiteral("Close"), buttons);
  for (QPushButton* button : {checkButton, registerButton_, closeButton}) {
    button->setIcon({});
    row->addWidget(button);
  }
  layout->addWidget(buttons);
  layout->addStretch();
  connect(checkButton, &QPushButton::clicked, this, &FxPlugInstallationView::checkAgain);
  connect(registerButton_, &QPushButton::clicked, this, &FxPlugInstallationView::registerPlugin);
  connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
  // The labels start empty and get their first texts here, so this call has to come after every
  // widget that refresh touches exists.
  refresh();
}

void FxPlugInstallationView::keyPressEvent(QKeyEvent* event) {
  // Close is the window's cancel action.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void FxPlugInstallationView::checkAgain() {
  inspection_ = service_.inspect();
  registrationMessage_.reset();
  refresh();
}

void FxPlugInstallationView::registerPlugin() {
  if (isRegistering_) return;
  // The flag is set before refresh so that the button is already disabled while the service works;
  // the test above also stops a second call that does not come from the button.
  isRegistering_ = true;
  registrationMessage_.reset();
  refresh();
  // The window may be destroyed before the service answers. The guarded pointer is then null and
  // the outcome is dropped.
  QPointer<FxPlugInstallationView> self(this);
  service_.registerInstalledPlugin([self](Expected<void> outcome) {
    if (!self) return;
    self->registrationMessage_ =
        outcome ? installation::registrationSucceededMessage() : outcome.error().message;
    // Registration can change what is installed, so the state is read again after success and
    // failure alike. The flag has to be cleared before refresh, or the button would stay disabled.
    self->inspection_ = self->service_.inspect();
    self->isRegistering_ = false;
    self->refresh();
  });
}

void FxPlugInstallationView::refresh() {
  const installation::InstallationTexts texts = installation::installationTexts(inspection_);
  showLine(header_, texts.header);
  showLine(pluginLine_, texts.pluginLine);
  showLine(templateLine_, texts.templateLine);
  hint_->setVisible(texts.hint.has_value());
  if (texts.hint) hint_->setText(qs(texts.hint->text));
  message_->setVisible(registrationMessage_.has_value());
  message_->setText(registrationMessage_ ? qs(*registrationMessage_) : QString());
  // Checking again during a registration leaves the flag set, so a ready inspection alone does not
  // enable the button.
  registerButton_->setEnabled(inspection_.state.kind() == FxPlugInstallationInspection::State::Case::ready &&
                              !isRegistering_);
}

}  // namespace velm
