/*
 * Builds the window's recurring pieces: icon labels, panels, buttons, text labels and empty-state
 * messages. The make functions return raw pointers whose lifetime follows Qt's parent rule, so a
 * caller that passes no parent must delete the widget itself. Fonts come from textStyleFont and
 * icons from symbolIcon, which keeps sizes and colours consistent between them. makeEmptyState is
 * put together from makeLabel and an icon.
 */
#include "velm/desktop/widgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "velm/desktop/symbols.h"

namespace velm::desktop {

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

SymbolLabel::SymbolLabel(std::string_view symbol, const QString& text, TextStyle style, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  icon_ = new QLabel(this);
  text_ = new QLabel(text, this);
  text_->setFont(textStyleFont(style));
  // The icon is a square as high as the text. setSymbol renders at iconSide_, so this must be set
  // before the call at the end.
  iconSide_ = QFontMetrics(text_->font()).height();
  icon_->setFixedSize(iconSide_, iconSide_);
  layout->addWidget(icon_, 0, Qt::AlignVCenter);
  layout->addWidget(text_, 1);
  setSymbol(symbol);
  setAccessibleName(text);
}

void SymbolLabel::setSymbol(std::string_view symbol, QColor tint) {
  symbol_ = std::string(symbol);
  // An empty name hides the icon label. symbolIcon still returns its fallback dot in that case,
  // but it stays out of sight.
  icon_->setVisible(!symbol.empty());
  icon_->setAccessibleName(qs(symbol));
  icon_->setPixmap(symbolIcon(symbol, tint).pixmap(iconSide_, iconSide_));
}

void SymbolLabel::setText(const QString& text) {
  text_->setText(text);
  setAccessibleName(text);
}

QString SymbolLabel::text() const { return text_->text(); }

QFrame* makePanel(QWidget* parent, const QString& objectName) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(objectName);
  // The selector names this one frame. QLabel is a QFrame too, so a plain "QFrame" rule would also
  // give labels inside the panel a background and rounded corners.
  frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: rgba(128, 128, 128, 28); border-radius: 8px; }")
                           .arg(objectName));
  return frame;
}

QPushButton* makeButton(std::string_view symbol, const QString& text, QWidget* parent, ButtonRole role) {
  auto* button = new QPushButton(symbolIcon(symbol), text, parent);
  button->setAccessibleName(text);
  if (role == ButtonRole::prominent) {
    // Replaces the default icon with a tinted one, which is always the drawn version because a
    // theme icon cannot take the colour.
    button->setIcon(symbolIcon(symbol, Qt::white));
    button->setStyleSheet(QStringLiteral(
        "QPushButton { background: palette(highlight); color: palette(highlighted-text); border: none; "
        "border-radius: 5px; padding: 5px 12px; } QPushButton:pressed { background: palette(dark); } "
        "QPushButton:disabled { background: palette(mid); }"));
  } else if (role == ButtonRole::destructive) {
    button->setIcon(symbolIcon(symbol, QColor(215, 0, 21)));
    // Limited to the enabled state so that a disabled button keeps its usual grey text.
    button->setStyleSheet(QStringLiteral("QPushButton:enabled { color: rgb(215, 0, 21); }"));
  }
  return button;
}

QLabel* makeLabel(const QString& text, TextStyle style, QWidget* parent, bool secondary, bool selectable,
                  bool oneLine) {
  auto* label = new QLabel(text, parent);
  label->setFont(textStyleFont(style));
  label->setWordWrap(!oneLine);
  // Without this QLabel guesses the format, and a text that looks like markup would be rendered
  // instead of shown literally.
  label->setTextFormat(Qt::PlainText);
  if (secondary) setSecondary(label);
  if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return label;
}

QWidget* makeEmptyState(std::string_view symbol, const QString& title, const QString& description,
                        QWidget* parent) {
  auto* widget = new QWidget(parent);
  auto* layout = new QVBoxLayout(widget);
  layout->setSpacing(6);
  // This stretch and the one at the end share the spare height equally, which centres the content
  // vertically.
  layout->addStretch();
  auto* icon = new QLabel(widget);
  icon->setPixmap(symbolIcon(symbol).pixmap(36, 36));
  icon->setAlignment(Qt::AlignCenter);
  icon->setAccessibleName(qs(symbol));
  auto* titleLabel = makeLabel(title, TextStyle::title2, widget);
  // title2 is not bold by itself, unlike headline, and makeLabel has no parameter for it, so the
  // font is set a second time.
  titleLabel->setFont(textStyleFont(TextStyle::title2, true));
  titleLabel->setAlignment(Qt::AlignCenter);
  auto* descriptionLabel = makeLabel(description, TextStyle::body, widget, true);
  descriptionLabel->setAlignment(Qt::AlignCenter);
  layout->addWidget(icon);
  layout->addWidget(titleLabel);
  layout->addWidget(descriptionLabel);
  layout->addStretch();
  return widget;
}

}  // namespace velm::desktop
