#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVector>

class QLabel;
class QWidget;

struct TTestimInfo
{
    QString Logo;   // picture in the testimonials resources
    QString Testim; // the quote, one sentence
    QString Sign;   // the publication's name
};

// Shows short press quotes in a panel, one after the other. The quotes come from the program's
// resources; with none the panel stays hidden.
class TTestimonials : public QObject
{
    Q_OBJECT
public:
    // One quote is shown this long before the next one follows.
    static constexpr int kIntervalMs = 5000;

    // The entries of a JSON list (the shipped resource by default); a missing or broken list
    // gives none, and entries without a quote are left out.
    static QVector<TTestimInfo> LoadTestimonials(const QString& fileName);
    static QVector<TTestimInfo> LoadTestimonials();

    // The panel, the logo and the quote label are required; the signature label may be null.
    TTestimonials(QWidget* layTestim, QLabel* ImgLogo, QLabel* LbTestim, QLabel* LbSign,
                  QVector<TTestimInfo> entries);
    ~TTestimonials() override;
    // The index of the next quote, shared by every rotator of the process.
    static int NextIndex();
    static void SetNextIndex(int index);

    void ShowNext();
    bool IsRunning() const { return fTimer.isActive(); }

private:
    QVector<TTestimInfo> fTestims;
    QTimer fTimer;
    QPointer<QWidget> flayTestim;
    QPointer<QLabel> fImgLogo;
    QPointer<QLabel> fLbTestimonials;
    QPointer<QLabel> fLbSign;
};

// The single rotator of the main window: made on these controls unless one exists, and freed.
void CreateTestimonials(QWidget* layTestim, QLabel* ImgLogo, QLabel* LbTestim, QLabel* LbSign);
void FreeTestimonials();
TTestimonials* Testimonials();
