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

QByteArray sourceProperty(const QByteArray& aspect)
{
    return "kvnSource_" + aspect;
}

QByteArray shownProperty(const QByteArray& aspect)
{
    return "kvnShown_" + aspect;
}

// Puts the translation of `key` in place and remembers both: the walk below then finds the text
// unchanged and keeps translating from the key.
void showTranslation(QObject* object, const QByteArray& aspect, const QString& key,
                     const std::function<void(const QString&)>& apply)
{
    const QString translated = key.trimmed().isEmpty() ? key : Translate(key);
    apply(translated);
    object->setProperty(sourceProperty(aspect).constData(), key);
    object->setProperty(shownProperty(aspect).constData(), translated);
}

// The English key of a text the window put in place without saying its key.
QString guessSource(const QString& text)
{
    const TLanguageController* languages = TLanguageController::Instance();
    if (!languages || languages->IsKey(text))
        return text;
    const QString english = languages->SourceOf(text);
    return english.isNull() ? text : english;
}

// One translatable text of an object: its English source and the text last put there.
void retranslate(QObject* object, const QByteArray& aspect, const QString& current,
                 const std::function<void(const QString&)>& apply)
{
    const QByteArray sourceKey = sourceProperty(aspect);
    const QByteArray shownKey = shownProperty(aspect);
    const QVariant shown = object->property(shownKey.constData());
    QString source = object->property(sourceKey.constData()).toString();
    // First sight, or the window set a new text of its own: often one it had translated
    // already, whose English source is needed to follow the next switch.
    if (!shown.isValid() || shown.toString() != current)
        source = guessSource(current);
    if (source.trimmed().isEmpty())
        return;
    const QString translated = Translate(source);
    if (translated != current)
        apply(translated);
    object->setProperty(sourceKey.constData(), source);
    object->setProperty(shownKey.constData(), translated);
}

// The tip an action shows when none was set: its text without accelerator marks and ellipsis.
QString implicitToolTip(QString text)
{
    text.remove(QStringLiteral("..."));
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text.at(i) == QLatin1Char('&'))
            text.remove(i, 1);
    return text.trimmed();
}

void translateAction(QAction* action)
{
    // A tip that is only the text follows the text by itself; set, it would keep the old one.
    const bool ownTip = action->toolTip() != implicitToolTip(action->text()) ||
                        action->property(sourceProperty("toolTip").constData()).isValid();
    retranslate(action, "text", action->text(), [action](const QString& t) { action->setText(t); });
    if (ownTip)
        retranslate(action, "toolTip", action->toolTip(),
                    [action](const QString& t) { action->setToolTip(t); });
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

void SetTranslatedText(QLabel* label, const QString& key)
{
    showTranslation(label, "text", key, [label](const QString& t) { label->setText(t); });
}

void SetTranslatedText(QAbstractButton* button, const QString& key)
{
    showTranslation(button, "text", key, [button](const QString& t) { button->setText(t); });
}

void SetTranslatedText(QAction* action, const QString& key)
{
    showTranslation(action, "text", key, [action](const QString& t) { action->setText(t); });
}

void SetTranslatedTitle(QWidget* window, const QString& key)
{
    showTranslation(window, "windowTitle", key, [window](const QString& t) { window->setWindowTitle(t); });
}

void SetTranslatedTitle(QGroupBox* group, const QString& key)
{
    showTranslation(group, "title", key, [group](const QString& t) { group->setTitle(t); });
}

void SetTranslatedToolTip(QWidget* widget, const QString& key)
{
    showTranslation(widget, "toolTip", key, [widget](const QString& t) { widget->setToolTip(t); });
}

void SetTranslatedTabText(QTabWidget* tabs, int index, const QString& key)
{
    showTranslation(tabs, "tab" + QByteArray::number(index), key,
                    [tabs, index](const QString& t) { tabs->setTabText(index, t); });
}

void SetTranslatedItemText(QComboBox* comboBox, int index, const QString& key)
{
    showTranslation(comboBox, "item" + QByteArray::number(index), key,
                    [comboBox, index](const QString& t) { comboBox->setItemText(index, t); });
}

void AddTranslatedItem(QComboBox* comboBox, const QString& key, const QVariant& data)
{
    comboBox->addItem(QString(), data);
    SetTranslatedItemText(comboBox, comboBox->count() - 1, key);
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
