#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// "About": the version, the release day, links to the vendor's pages and the product facts for
// a support request.
class TfmAbout : public QDialog
{
    Q_OBJECT
public:
    explicit TfmAbout(QWidget* parent = nullptr);
    ~TfmAbout() override;

    // Shows the window modally and answers its modal result.
    static int Execute();

    // "Product: Korvane", the build and the system, each line ended by CR LF.
    static QString ProductInfo();

    QLabel* txtVersion = nullptr;
    QLabel* txtReleaseDate = nullptr;
    QPushButton* imButton = nullptr;
    QPushButton* lbURL = nullptr;
    QPushButton* lbHelp = nullptr;
    QPushButton* lbEula = nullptr;
    QPushButton* lCopyToClipboard = nullptr;

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Retranslate();
    void lCopyToClipboardClick();
};
