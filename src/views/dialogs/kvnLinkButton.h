#pragma once

#include <QPushButton>

// A text that acts as a link (the information windows' "Need Help?", "Next", ...): a flat button
// in the link colour, so that keyboard and accessibility work as for any button.
class TLinkButton : public QPushButton
{
    Q_OBJECT
public:
    explicit TLinkButton(QWidget* parent = nullptr);

    // Underlines the text while the pointer rests on it.
    void SetHoverUnderline(bool on) { FHoverUnderline = on; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void SetUnderline(bool on);
    bool FHoverUnderline = false;
};
