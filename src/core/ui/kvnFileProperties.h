#pragma once

#include <QDialog>
#include <QString>

class QFormLayout;

// The program's own properties window of a file or folder, for desktops without a file manager
// that shows one. It only reads; it is shown without blocking and closes itself away.
class TfmFileProperties : public QDialog
{
    Q_OBJECT

public:
    explicit TfmFileProperties(const QString& path, QWidget* parent = nullptr);

    // Opens a window for the path and returns it (it deletes itself when closed).
    static TfmFileProperties* ShowFor(const QString& path, QWidget* parent = nullptr);

    // The value shown for a row caption ("Size", "Modified", ...); empty when there is no such row.
    QString value(const QString& caption) const;

private:
    void addRow(const QString& caption, const QString& value);

    QFormLayout* m_form = nullptr;
};
