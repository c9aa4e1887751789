// The test driver of the main window: what it finds by name, and how it fails when a name does not
// lead to exactly one control of the asked type.

#include "mainwindow/MainWindowDriver.h"
#include "mainwindow/MainWindowFixture.h"

#include <gtest/gtest-spi.h>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// A window of two levels: a button and a label in a panel, an action in a menu, and a second
// label that shares its name with the first.
struct DriverTestTree
{
    DriverTestTree()
    {
        auto* panel = new QWidget(&window);
        auto* column = new QVBoxLayout(panel);
        auto* start = new QPushButton(QStringLiteral("Start"), panel);
        start->setObjectName(QStringLiteral("btnStart"));
        column->addWidget(start);
        auto* status = new QLabel(panel);
        status->setObjectName(QStringLiteral("txtStatus"));
        column->addWidget(status);
        auto* twin = new QLabel(&window);
        twin->setObjectName(QStringLiteral("txtTwin"));
        auto* twin2 = new QLabel(panel);
        twin2->setObjectName(QStringLiteral("txtTwin"));
        auto* menu = new QMenu(&window);
        menu->setObjectName(QStringLiteral("pmFile"));
        QAction* open = menu->addAction(QStringLiteral("Open"));
        open->setObjectName(QStringLiteral("miOpen"));
    }
    QWidget window;
};

TEST(MainWindowDriver, findsControlsAtAnyDepthByNameAndType)
{
    DriverTestTree tree;
    const MainWindowDriver driver(tree.window);
    QPushButton* start = driver.button("btnStart");
    EXPECT_EQ(start->text(), QStringLiteral("Start"));
    EXPECT_EQ(driver.label("txtStatus")->objectName(), QStringLiteral("txtStatus"));
    EXPECT_EQ(driver.action("miOpen")->text(), QStringLiteral("Open"));
    EXPECT_EQ(driver.action("miOpen")->parent(), driver.menu("pmFile"));
    // A button is also a widget: the wider type finds the same control.
    EXPECT_EQ(driver.widget("btnStart"), start);
    EXPECT_EQ(Ui(&tree.window).button("btnStart"), start);
}

TEST(MainWindowDriver, failsTheTestWhenTheNameDoesNotLeadToOneControlOfTheType)
{
    DriverTestTree tree;
    const MainWindowDriver driver(tree.window);
    struct
    {
        const char* name;
        std::function<void()> ask;
        const char* failure;
    } const cases[] = {
        {"missing", [&] { driver.button("btnNone"); }, "has no QPushButton named \"btnNone\""},
        {"otherType", [&] { driver.button("txtStatus"); },
         "has no QPushButton named \"txtStatus\" (that name is held by: QLabel)"},
        {"actionAsWidget", [&] { driver.widget("miOpen"); }, "that name is held by: QAction"},
        {"twice", [&] { driver.label("txtTwin"); }, "has 2 objects of type QLabel named \"txtTwin\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NONFATAL_FAILURE(EXPECT_THROW(c.ask(), MainWindowDriverMiss), c.failure);
    }
}

TEST(MainWindowDriver, refusesAWindowThatIsNotThere)
{
    std::unique_ptr<QWidget> none;
    EXPECT_THROW(Ui(none), MainWindowDriverMiss);
}

class MainWindowDriverWindow : public DuplicateTreeWindowTest
{
};

// The driver relies on the main window's names being its own: every name given in the window
// names one object only, so a test reaches the control it means. Checked with a result on screen,
// when the parts made on demand exist too.
TEST_F(MainWindowDriverWindow, everyObjectNameOfTheWindowNamesOneObject)
{
    ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window));
    QSet<QString> seen;
    QStringList twice;
    for (QObject* object : window->findChildren<QObject*>()) {
        const QString name = object->objectName();
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")))
            continue;
        if (seen.contains(name))
            twice << name;
        seen.insert(name);
    }
    EXPECT_TRUE(twice.isEmpty()) << twice.join(", ").toStdString();
    // The controls the tests reach most are among them.
    for (const char* name : {"crbStart", "lbInclude", "edIncFileTypes", "sgFileList", "actUndo"})
        EXPECT_TRUE(seen.contains(QLatin1String(name))) << name;
}

} // namespace
