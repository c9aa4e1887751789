#pragma once

#include "core/ui/FMXBalloonHint.h"

#include <functional>
#include <QObject>
#include <QPointF>
#include <QString>
#include <utility>

class QAction;
class QBoxLayout;
class QMenu;
class QToolButton;
class QWidget;
struct TMainContext;

// The help button and its menu: the settings, update, About, the wizard or assistant, tip mode,
// the online help and the guide, the interface language and the side tools; and the tips that
// tip mode shows over the window's controls. The window hears
// what it must act on through the signals; everything else the part does itself, reaching the
// window through the context.
class TMainHelp : public QObject
{
    Q_OBJECT

public:
    // The button and menus are made as children of `window`, so they are translated with it.
    explicit TMainHelp(QWidget& window);

    // Puts the help button at the end of the window's header row.
    void Build(QBoxLayout* header);
    // The window's parts, once all of them exist; no command runs before.
    void Attach(const TMainContext& context) { fContext = &context; }

    QToolButton* Button() const { return fButton; }

    // Prepares the menu's entries for the step and the result; with `open` the menu opens below
    // the button.
    void PrepareMenu(bool open);
    void ShowUpdate();
    void ShowAbout();
    void OpenOnlineHelp();
    void OpenGuide();
    void SwitchTips();
    void SwitchLanguage(const QString& code);
    void OpenCalculator();
    void OpenLogs();

    // The tip of a kind over a control at a point of it; nothing while tip mode is off.
    void ShowTip(QWidget* control, QPointF point, TBalloonArrowType arrow, int kind);
    // Title and text of a tip, translated and filled in; empty for a kind that has none.
    static std::pair<QString, QString> TipTexts(int kind, quint8 mode);

    using TWindowCommand = std::function<void()>;
    static void SetAboutWindow(TWindowCommand about);
    static void SetQuickStartGuideFolder(const QString& folder);

signals:
    void settingsRequested();
    // "Open Wizard" or "Open Assistant".
    void assistantRequested();

private:
    void FillLanguageMenu();
    void PointerEntered();

    QWidget& fWindow;
    const TMainContext* fContext = nullptr;
    QToolButton* fButton = nullptr;
    QMenu* fMenu = nullptr;
    QMenu* fLanguages = nullptr;
    QAction* fAssistant = nullptr;
    QAction* fTips = nullptr;
};
