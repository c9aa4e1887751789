#pragma once

#include <QWidget>

// The progress ring of step 2: an empty grey ring with a blue arc over the share done, painted
// at any size (the ring of 101 bitmaps it stands for would blur when scaled). The phase text,
// the dots and the stop link are child widgets placed by the ring.
class TProgressRing : public QWidget
{
    Q_OBJECT

public:
    explicit TProgressRing(QWidget* parent = nullptr);

    // The widgets drawn over the ring; the ring places them at every resize (ChildAreas).
    void SetOverlay(QWidget* status, QWidget* dots, QWidget* stop);
    // Clamped to 0..100.
    void SetPercent(int percent);
    int Percent() const { return m_percent; }

    // The design size of the ring; the child areas scale with the ring drawn.
    static constexpr int kDesignSize = 300;
    struct TAreas
    {
        QRect status; // phase text
        QRect dots;   // dots animation
        QRect stop;   // the stop or rescan link
    };
    // Where the three areas go in a widget of this size: centred on the ring, scaled with it.
    static TAreas ChildAreas(QSize size);

    QSize sizeHint() const override { return {kDesignSize, kDesignSize}; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlaceOverlay();

    QWidget* m_status = nullptr;
    QWidget* m_dots = nullptr;
    QWidget* m_stop = nullptr;
    int m_percent = 0;
};
