#pragma once

#include <functional>
#include <QWidget>

class QBoxLayout;

// A row of controls that goes on to a second line when the width does not hold them all side by
// side: its parts are laid out left to right while they fit and top to bottom otherwise, so no
// caption is ever squeezed. Its minimum width is that of its widest part.
class TWrapRow : public QWidget
{
    Q_OBJECT
public:
    explicit TWrapRow(QWidget* parent = nullptr);

    QBoxLayout* Row() const { return fRow; }
    // Runs with the row's width before it decides, so that the owner may size its parts to it.
    std::function<void(int width)> BeforeFit;
    // The parts stand on lines of their own.
    bool Wrapped() const;
    // The width the parts take side by side, as they are now.
    int SideBySideWidth() const;
    void Refit();

    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QBoxLayout* fRow;
    bool fFitting = false;
};
