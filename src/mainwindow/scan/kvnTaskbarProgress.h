#pragma once

#include <QObject>
#include <QString>

// The progress on the program's launcher or task-bar entry, through the launcher-entry signal
// that docks and panels listen to on the session bus. Without a session bus it does nothing;
// without a listener the signal goes nowhere.
class TTaskbarProgress : public QObject
{
    Q_OBJECT

public:
    // desktopFile: the name of the program's .desktop file, which identifies the entry.
    explicit TTaskbarProgress(const QString& desktopFile, QObject* parent = nullptr);

    // Percent of 100; 0 hides the progress again. Unchanged values send nothing.
    void SetProgress(int percent);
    int Progress() const { return m_percent; }

private:
    QString m_appUri;
    int m_percent = 0;
};
