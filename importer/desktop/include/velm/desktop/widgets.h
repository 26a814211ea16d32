#pragma once
// Small building blocks of the importer's windows: a label with a symbol, a
// rounded panel, and buttons in the styles the windows use.

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <string>
#include <string_view>

#include "velm/desktop/text_styles.h"

namespace velm::desktop {

// A symbol followed by a text, in one text style; its accessible name is the
// text.
class SymbolLabel : public QWidget {
  Q_OBJECT

 public:
  SymbolLabel(std::string_view symbol, const QString& text, TextStyle style, QWidget* parent = nullptr);

  void setSymbol(std::string_view symbol, QColor tint = {});
  void setText(const QString& text);
  QString text() const;
  const std::string& symbol() const { return symbol_; }
  QLabel* textLabel() const { return text_; }

 private:
  QLabel* icon_;
  QLabel* text_;
  std::string symbol_;
  int iconSide_;
};

// A rounded panel filled like the desktop's translucent material.
QFrame* makePanel(QWidget* parent, const QString& objectName);

// Buttons: bordered (the style's own), prominent (filled with the accent
// colour) and destructive (red text).
enum class ButtonRole { bordered, prominent, destructive };
QPushButton* makeButton(std::string_view symbol, const QString& text, QWidget* parent,
                        ButtonRole role = ButtonRole::bordered);

// A label in a text style; `secondary` in the secondary colour, `selectable`
// lets the user select and copy its text, word-wrapped unless `oneLine`.
QLabel* makeLabel(const QString& text, TextStyle style, QWidget* parent, bool secondary = false,
                  bool selectable = false, bool oneLine = false);

// An empty-state view: a large symbol, a title and a description, centred.
QWidget* makeEmptyState(std::string_view symbol, const QString& title, const QString& description,
                        QWidget* parent);

QString qs(std::string_view text);

}  // namespace velm::desktop
