#pragma once

#include <QLatin1StringView>
#include <QString>
#include <QStringView>
#include <string>
#include <utility>

// The file name of a result item. The names of the items are written one after another into shared
// blocks of memory as the walk meets the files, so a name costs its characters and a length: no
// string object and no allocation of its own. A block is freed when the last name in it goes.
// Reads give a view of the characters or a QString; changing a name writes the new one aside.
class TItemName
{
public:
    TItemName() = default;
    ~TItemName() { Release(); }
    TItemName(const TItemName&) = delete;
    TItemName& operator=(const TItemName& other)
    {
        if (this != &other)
            Set(other.View());
        return *this;
    }
    TItemName& operator=(QStringView text)
    {
        Set(text);
        return *this;
    }
    TItemName& operator=(const QString& text) { return *this = QStringView(text); }

    QStringView View() const
    {
        if (!fRecord)
            return {};
        if (fRecord[0] != kLongLength) [[likely]]
            return QStringView(fRecord + 1, qsizetype(fRecord[0]));
        return QStringView(fRecord + 3, qsizetype(quint32(fRecord[1]) | quint32(fRecord[2]) << 16));
    }
    QString ToString() const { return View().toString(); }
    // A QString over the name's own characters, made without a copy: only for a call that uses
    // it at once and keeps no copy (a copy would point into the name's block).
    QString Borrowed() const
    {
        const QStringView view = View();
        return QString::fromRawData(reinterpret_cast<const QChar*>(view.utf16()), view.size());
    }
    operator QString() const { return ToString(); }

    bool isEmpty() const { return fRecord == nullptr; }
    qsizetype size() const { return View().size(); }
    qsizetype length() const { return size(); }
    std::string toStdString() const { return View().toString().toStdString(); }
    QByteArray toUtf8() const { return View().toUtf8(); }
    QString toLower() const { return View().toString().toLower(); }
    QString toUpper() const { return View().toString().toUpper(); }
    template <typename... A> bool startsWith(A&&... a) const
    {
        return View().startsWith(std::forward<A>(a)...);
    }
    template <typename... A> bool endsWith(A&&... a) const { return View().endsWith(std::forward<A>(a)...); }
    template <typename... A> bool contains(A&&... a) const { return View().contains(std::forward<A>(a)...); }
    template <typename... A> qsizetype indexOf(A&&... a) const
    {
        return View().indexOf(std::forward<A>(a)...);
    }
    template <typename... A> qsizetype lastIndexOf(A&&... a) const
    {
        return View().lastIndexOf(std::forward<A>(a)...);
    }
    int compare(QStringView other, Qt::CaseSensitivity cs = Qt::CaseSensitive) const
    {
        return View().compare(other, cs);
    }
    int compare(const TItemName& other, Qt::CaseSensitivity cs = Qt::CaseSensitive) const
    {
        return View().compare(other.View(), cs);
    }
    QString left(qsizetype n) const { return View().left(n).toString(); }
    QString mid(qsizetype from, qsizetype n = -1) const { return View().mid(from, n).toString(); }

    friend bool operator==(const TItemName& a, const TItemName& b) { return a.View() == b.View(); }
    friend bool operator<(const TItemName& a, const TItemName& b) { return a.View() < b.View(); }
    friend bool operator==(const TItemName& a, const QString& b) { return a.View() == QStringView(b); }
    friend bool operator==(const TItemName& a, QLatin1StringView b) { return a.View() == b; }
    friend bool operator==(const TItemName& a, const char* b) { return a.View() == QString::fromUtf8(b); }

private:
    // A length below kLongLength takes one code unit; a longer one is kLongLength and two more units.
    static constexpr char16_t kLongLength = 0xFFFF;

    void Set(QStringView text);
    void Release();

    // The name's record in a shared block: its length, then its UTF-16 code units.
    const char16_t* fRecord = nullptr;
};
