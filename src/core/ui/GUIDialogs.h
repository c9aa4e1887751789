#pragma once

#include "core/kvnDialog.h"

#include <map>
#include <QColor>
#include <QDialog>
#include <QFont>
#include <QPointF>

class QCheckBox;
class QLabel;
class QPushButton;

// The program's message box: an icon, the message, an optional second line (coloured
// information text or a link), an optional check box and a row of buttons. Messages arrive
// untranslated and are translated here, right before display.
class TDialogForm : public QDialog
{
    Q_OBJECT
public:
    explicit TDialogForm(const TDialogRequest& request, QWidget* parent = nullptr);

    // The answer once the window has closed (or after done() in a test).
    TDialogAnswer answer() const;

    QPushButton* button(TMsgDlgBtn kind) const;
    QList<QPushButton*> buttonsInOrder() const;
    QLabel* messageLabel() const { return lbMsg; }
    QLabel* extraLabel() const { return lbMsgEx; }
    QCheckBox* checkBox() const { return cbCheck; }
    QLabel* iconLabel() const { return imgIcon; }
    QSizeF measuredTextSize() const { return FTextSize; }

    static QString CaptionOf(TMsgDlgType type);
    static QString ButtonCaption(TMsgDlgBtn kind);

    // Closing the window without a button (Escape, the title bar) answers Cancel.
    void reject() override;

private:
    void layOut();

    TDialogRequest m_request;
    QLabel* imgIcon = nullptr;
    QLabel* lbMsg = nullptr;
    QLabel* lbMsgEx = nullptr;
    QCheckBox* cbCheck = nullptr;
    std::map<TMsgDlgBtn, QPushButton*> m_buttons;
    QPointF FUnits; // X: average letter width, Y: text height
    double FButtonWidth = 0;
    QSizeF FTextSize;
};

// Installs the widget dialog as the program's dialog service, and the system message box for the
// start-up failures. Called once by the application before the first question.
void InstallWidgetDialogService();

// The font and text colour of every later dialog (the main window sets them once).
void SetDialogFont(const QString& family, const QColor& color, QFont::Style style, int pointSize);
