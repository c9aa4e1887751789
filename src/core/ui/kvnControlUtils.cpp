#include "core/ui/kvnControlUtils.h"

#include "core/kvnLanguages.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>
#include <QWidget>

// The embedded language files live in a static library: the linker keeps them only when they are
// named, and Q_INIT_RESOURCE cannot stand inside a namespace.
static void initLanguageResources()
{
    Q_INIT_RESOURCE(languages);
}

namespace {

// One translatable text of an object: its English source and the text last put there.
void retranslate(QObject* object, const QByteArray& aspect, const QString& current,
                 const std::function<void(const QString&)>& apply)
{
    const QByteArray sourceKey = "kvnSource_" + aspect;
    const QByteArray shownKey = "kvnShown_" + aspect;
    const QVariant shown = object->property(shownKey.constData());
    QString source = object->property(sourceKey.constData()).toString();
    if (!shown.isValid() || shown.toString() != current) {
        // First sight, or the window set a new text of its own: often one it had translated
        // already, whose English source is needed to follow the next switch.
        source = current;
        if (const TLanguageController* languages = TLanguageController::Instance()) {
            const QString english = languages->SourceOf(current);
            if (!english.isNull())
                source = english;
        }
    }
    if (source.trimmed().isEmpty())
        return;
    const QString translated = Translate(source);
    if (translated != current)
        apply(translated);
    object->setProperty(sourceKey.constData(), source);
    object->setProperty(shownKey.constData(), translated);
}

void translateAction(QAction* action)
{
    retranslate(action, "text", action->text(), [action](const QString& t) { action->setText(t); });
    retranslate(action, "toolTip", action->toolTip(), [action](const QString& t) { action->setToolTip(t); });
    // A menu's own action is its child: the tree walk reaches the menu already, and following
    // the action back to it would never end.
    if (QMenu* menu = action->menu(); menu && action->parent() != menu)
        TranslateWidgetTree(menu);
}

void translateWidget(QWidget* w)
{
    if (w->isWindow() || !w->windowTitle().isEmpty())
        retranslate(w, "windowTitle", w->windowTitle(), [w](const QString& t) { w->setWindowTitle(t); });
    if (!w->toolTip().isEmpty())
        retranslate(w, "toolTip", w->toolTip(), [w](const QString& t) { w->setToolTip(t); });
    if (auto* label = qobject_cast<QLabel*>(w))
        retranslate(w, "text", label->text(), [label](const QString& t) { label->setText(t); });
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        retranslate(w, "text", button->text(), [button](const QString& t) { button->setText(t); });
    else if (auto* group = qobject_cast<QGroupBox*>(w))
        retranslate(w, "title", group->title(), [group](const QString& t) { group->setTitle(t); });
    else if (auto* edit = qobject_cast<QLineEdit*>(w))
        retranslate(w, "placeholder", edit->placeholderText(),
                    [edit](const QString& t) { edit->setPlaceholderText(t); });
    else if (auto* combo = qobject_cast<QComboBox*>(w); combo && !combo->isEditable()) {
        for (int i = 0; i < combo->count(); ++i)
            retranslate(w, "item" + QByteArray::number(i), combo->itemText(i),
                        [combo, i](const QString& t) { combo->setItemText(i, t); });
    } else if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
        for (int i = 0; i < tabs->count(); ++i)
            retranslate(w, "tab" + QByteArray::number(i), tabs->tabText(i),
                        [tabs, i](const QString& t) { tabs->setTabText(i, t); });
    }
    for (QAction* action : w->actions())
        translateAction(action);
}

} // namespace

void TranslateWidgetTree(QObject* object)
{
    if (!object)
        return;
    if (auto* w = qobject_cast<QWidget*>(object))
        translateWidget(w);
    else if (auto* action = qobject_cast<QAction*>(object))
        translateAction(action);
    for (QObject* child : object->children())
        TranslateWidgetTree(child);
}

void InstallWidgetTranslation()
{
    initLanguageResources();
    TLanguageController::SetObjectTranslator(TranslateWidgetTree);
}

void ClearLanguageComboBox(QComboBox* comboBox)
{
    comboBox->clear();
}

void FillLanguageComboBox(QComboBox* comboBox, const QString& selectedCode)
{
    ClearLanguageComboBox(comboBox);
    TLanguageController* controller = TLanguageController::Instance();
    const QVector<TLanguageChoice> choices =
        controller ? controller->LanguageChoices()
                   : QVector<TLanguageChoice>{{QStringLiteral("English"), QStringLiteral("en")}};
    for (const TLanguageChoice& choice : choices) {
        comboBox->addItem(choice.name, choice.code);
        if (comboBox->count() == 1 || choice.code == selectedCode)
            comboBox->setCurrentIndex(comboBox->count() - 1);
    }
}

QString GetLanguageCode(const QComboBox* comboBox)
{
    const int i = comboBox->currentIndex();
    if (i < 0 || i >= comboBox->count())
        return QStringLiteral("en");
    return comboBox->itemData(i).toString();
}
