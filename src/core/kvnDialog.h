#pragma once

#include <QString>

#include <functional>
#include <memory>

// The program's message box, reached through a service so that code below the windows can ask
// the user without linking widgets. The application installs the widget dialog at start-up;
// tests install a scripted responder. Main (GUI) thread only.

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn {
    mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp, mbClose
};

// A set of buttons: bit i is button i.
class TMsgDlgButtons
{
public:
    constexpr TMsgDlgButtons() = default;
    constexpr TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> buttons)
    {
        for (TMsgDlgBtn b : buttons)
            m_bits |= 1u << b;
    }
    constexpr bool contains(TMsgDlgBtn b) const { return (m_bits >> b) & 1u; }
    constexpr unsigned bits() const { return m_bits; }
    constexpr bool operator==(const TMsgDlgButtons&) const = default;

private:
    unsigned m_bits = 0;
};

// Modal results.
enum TModalResult {
    mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7,
    mrClose = 8, mrAll = 12, mrNoToAll = 13, mrYesToAll = 14
};

using TOnLink = std::function<void()>;

// One question to the user, as every variant of TDialog describes it.
struct TDialogRequest
{
    enum class Variant { Plain, Check, Info, Link, OpenLog };

    Variant variant = Variant::Plain;
    QString message;
    TMsgDlgType type = mtInformation;
    TMsgDlgButtons buttons;
    QString checkCaption;  // Check
    bool checked = false;  // Check: state on entry
    QString extraText;     // Info: the information line; Link: the link text
    unsigned infoColor = 0; // Info: 0xAARRGGBB
    TOnLink onLink;        // Link
};

struct TDialogAnswer
{
    int modalResult = mrNone;
    bool checked = false; // Check: state when the window closed
};

class IDialogService
{
public:
    virtual ~IDialogService() = default;
    virtual TDialogAnswer ask(const TDialogRequest& request) = 0;
};

class TDialog
{
public:
    // Installs the service that answers every later call; the previous one is returned.
    static std::shared_ptr<IDialogService> installService(std::shared_ptr<IDialogService> service);
    static std::shared_ptr<IDialogService> service();

    static int Message(const QString& aMsg, TMsgDlgType aDlgType, TMsgDlgButtons aButtons,
                       const QString& aCaption = {}, int aHelpContext = 0);
    static int MessageCheck(const QString& aMsg, TMsgDlgType aDlgType, TMsgDlgButtons aButtons,
                            bool& aChecked, const QString& aCheckCaption, const QString& aCaption = {},
                            int aHelpContext = 0);
    static int MessageInfo(const QString& aMsg, TMsgDlgType aDlgType, TMsgDlgButtons aButtons,
                           const QString& aInfo, unsigned aColorInfo, const QString& aCaption = {},
                           int aHelpContext = 0);
    static int MessageLink(const QString& aMsg, TMsgDlgType aDlgType, TMsgDlgButtons aButtons,
                           const QString& aLink, TOnLink aOnLink, const QString& aCaption = {},
                           int aHelpContext = 0);
    static int MessageOpenLog(const QString& aMsg, TMsgDlgType aDlgType, TMsgDlgButtons aButtons,
                              const QString& aCaption = {}, int aHelpContext = 0);

    // The plain system message box (caption "Korvane", error icon) of the start-up failures that
    // come before any window: the widget layer installs it; without one the text goes to stderr.
    using TSystemMessageBox = std::function<void(const QString& text)>;
    static void InstallSystemMessageBox(TSystemMessageBox box);
    static void SystemMessageBox(const QString& text);

    // What the link of MessageOpenLog opens: the current log file when it exists, else the log
    // folder of the settings.
    static QString OpenLogTarget();

    // The default button of a button set: OK, else Yes, else Retry, else none (-1).
    static int DefaultButton(TMsgDlgButtons buttons);
};
