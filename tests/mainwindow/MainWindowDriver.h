#pragma once

// Reaches the main window's controls by object name, the way a user's script or an accessibility
// tool would, so a test does not depend on which part of the window holds a control or in which
// member it is kept. A name that is missing, taken twice or held by an object of another type fails
// the test where it is asked for (and throws, so the test stops there rather than on a null pointer).

#include <memory>
#include <QMetaObject>
#include <QString>
#include <stdexcept>

class QAction;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QObject;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QToolButton;
class QWidget;

// Thrown after the failure is recorded: a test cannot go on without the control.
class MainWindowDriverMiss : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class MainWindowDriver
{
public:
    explicit MainWindowDriver(const QWidget& window) : fWindow(&window) {}

    QAction* action(const QString& name) const;
    QPushButton* button(const QString& name) const;
    QToolButton* toolButton(const QString& name) const;
    QLineEdit* edit(const QString& name) const;
    QLabel* label(const QString& name) const;
    QCheckBox* checkBox(const QString& name) const;
    QComboBox* comboBox(const QString& name) const;
    QDoubleSpinBox* spinBox(const QString& name) const;
    QMenu* menu(const QString& name) const;
    QListWidget* list(const QString& name) const;
    // A stack of pages: the step pages, the result views.
    QStackedWidget* pages(const QString& name) const;
    QSplitter* splitter(const QString& name) const;
    QWidget* widget(const QString& name) const;

    // Any other QObject type: the window's own widget classes (result views, folder lists) and
    // helper objects.
    template <class T> T* find(const QString& name) const
    {
        return static_cast<T*>(findNamed(name, T::staticMetaObject));
    }

    // The one descendant of the window named `name` that is a `type`; records a failure and throws
    // MainWindowDriverMiss when there is none or more than one.
    QObject* findNamed(const QString& name, const QMetaObject& type) const;

private:
    const QWidget* fWindow;
};

// The driver of a window held by reference, pointer or owning pointer: Ui(window).button("crbStart").
inline MainWindowDriver Ui(const QWidget& window)
{
    return MainWindowDriver(window);
}
inline MainWindowDriver Ui(const QWidget* window)
{
    if (!window)
        throw MainWindowDriverMiss("no main window to drive");
    return MainWindowDriver(*window);
}
template <class W> MainWindowDriver Ui(const std::unique_ptr<W>& window)
{
    return Ui(static_cast<const QWidget*>(window.get()));
}
