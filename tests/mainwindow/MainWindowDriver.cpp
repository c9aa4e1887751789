/*
 * Finds controls below the main window by object name and type. The typed getters all go through
 * the header's find, which passes the type's meta-object to findNamed and casts the result; that
 * cast relies on the inherits check made here.
 */
#include "mainwindow/MainWindowDriver.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QWidget>

// Searches by name alone and sorts by type afterwards, so that a miss can tell which classes do
// hold the name.
QObject* MainWindowDriver::findNamed(const QString& name, const QMetaObject& type) const
{
    const QList<QObject*> named = fWindow->findChildren<QObject*>(name);
    QList<QObject*> matching;
    QStringList otherClasses;
    for (QObject* object : named) {
        // Derived classes match as well: asking for a QWidget finds a QPushButton.
        if (object->metaObject()->inherits(&type))
            matching << object;
        else
            otherClasses << QString::fromLatin1(object->metaObject()->className());
    }
    // Only matches of the asked type count, so a label and an action may share a name and each
    // still be found, while two labels may not.
    if (matching.size() == 1)
        return matching.front();

    QString problem;
    if (matching.isEmpty()) {
        // Passing both values in one arg call keeps a "%1" inside the name from being replaced.
        problem = QStringLiteral("the main window has no %1 named \"%2\"")
                      .arg(QString::fromLatin1(type.className()), name);
        if (!otherClasses.isEmpty())
            problem += QStringLiteral(" (that name is held by: %1)").arg(otherClasses.join(", "));
    } else {
        problem = QStringLiteral("the main window has %1 objects of type %2 named \"%3\"")
                      .arg(matching.size())
                      .arg(QString::fromLatin1(type.className()), name);
    }
    // ADD_FAILURE records the failure but doesn't stop the test; the throw does, so callers never
    // receive null.
    ADD_FAILURE() << problem.toStdString();
    throw MainWindowDriverMiss(problem.toStdString());
}

// An action is no widget, but it is found as a QObject child, for instance of the menu that
// created it.
QAction* MainWindowDriver::action(const QString& name) const
{
    return find<QAction>(name);
}

QPushButton* MainWindowDriver::button(const QString& name) const
{
    return find<QPushButton>(name);
}

QToolButton* MainWindowDriver::toolButton(const QString& name) const
{
    return find<QToolButton>(name);
}

QLineEdit* MainWindowDriver::edit(const QString& name) const
{
    return find<QLineEdit>(name);
}

QLabel* MainWindowDriver::label(const QString& name) const
{
    return find<QLabel>(name);
}

QCheckBox* MainWindowDriver::checkBox(const QString& name) const
{
    return find<QCheckBox>(name);
}

QComboBox* MainWindowDriver::comboBox(const QString& name) const
{
    return find<QComboBox>(name);
}

QDoubleSpinBox* MainWindowDriver::spinBox(const QString& name) const
{
    return find<QDoubleSpinBox>(name);
}

QMenu* MainWindowDriver::menu(const QString& name) const
{
    return find<QMenu>(name);
}

QListWidget* MainWindowDriver::list(const QString& name) const
{
    return find<QListWidget>(name);
}

QStackedWidget* MainWindowDriver::pages(const QString& name) const
{
    return find<QStackedWidget>(name);
}

QSplitter* MainWindowDriver::splitter(const QString& name) const
{
    return find<QSplitter>(name);
}

QWidget* MainWindowDriver::widget(const QString& name) const
{
    return find<QWidget>(name);
}
