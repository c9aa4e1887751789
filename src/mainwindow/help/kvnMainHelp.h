#pragma once

#include "core/ui/FMXBalloonHint.h"

#include <functional>
#include <optional>
#include <QObject>
#include <QPointF>
#include <QString>
#include <utility>

class QAction;
class QBoxLayout;
class QMenu;
class QPushButton;
class QToolButton;
class QWidget;
struct TMainContext;

// The help button and its menu: the settings, update, About, the wizard or assistant, tip mode,
// the online help and the guide, the interface language and the side tools; and the tips that
// tip mode shows over the window's controls, with the controls that show them as the pointer
// arrives (kvnMainTipBalloons.cpp). The window hears what it must act on through the signals;
// everything else the part does itself, reaching the window through the context.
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
    // A web page in the browser; without one that opens, the address is shown to copy.
    void OpenWebPage(const QString& address);
    void OpenGuide();
    void SwitchTips();
    void SwitchLanguage(const QString& code);
    void OpenCalculator();
    void OpenLogs();
    // The side tools that the settings window asks for: the driver-store cleanup and the iTunes
    // dead-track cleaner (kvnMainWdsTool.cpp, kvnMainCleanUpTool.cpp).
    void OpenWdsTool();
    void OpenCleanUpTool();

    // The tip of a kind over a control at a point of it; nothing while tip mode is off.
    void ShowTip(QWidget* control, QPointF point, TBalloonArrowType arrow, int kind);
    // Title and text of a tip, translated and filled in; empty for a kind that has none.
    static std::pair<QString, QString> TipTexts(int kind, quint8 mode);

    // The big button's tip shows as the pointer arrives over it (step 1's controls watch their own).
    void WatchStartButton(QWidget* start);
    // Over a result with rows, shown as step 3 opens.
    void ShowRightClickTip();

    // "Open Wizard" or "Open Assistant": over a result with rows in step 3 the resolve
    // assistant, else the scan wizard.
    void OpenAssistant();
    // The scan wizard; what the user answered goes to the window (scanWizardAnswered).
    void RunScanWizard();

    using TWindowCommand = std::function<void()>;
    static void SetAboutWindow(TWindowCommand about);
    static void SetQuickStartGuideFolder(const QString& folder);
    // The windows behind "Open Wizard" and "Open Assistant". Without one the entry is not
    // offered.
    struct TScanWizardAnswer
    {
        QString masks;   // the include mask text
        QString folders; // one folder a line
    };
    using TScanWizard = std::function<std::optional<TScanWizardAnswer>()>;
    static void SetScanWizard(TScanWizard wizard);
    static void SetResolveAssistant(TWindowCommand assistant);
    static bool ScanWizardInstalled();
    static bool ResolveAssistantInstalled();

signals:
    void settingsRequested();
    // The scan wizard's answer, for step 1 and a scan.
    void scanWizardAnswered(const TMainHelp::TScanWizardAnswer& answer);

private:
    void FillLanguageMenu();
    void PointerEntered();
    void StartButtonEntered(QWidget* start);

    QWidget& fWindow;
    const TMainContext* fContext = nullptr;
    QToolButton* fButton = nullptr;
    QMenu* fMenu = nullptr;
    QMenu* fLanguages = nullptr;
    QAction* fAssistant = nullptr;
    QAction* fTips = nullptr;
};
