#pragma once

#include <QtGlobal>

#include <initializer_list>

// A set of enumeration values, value i held as bit i, as the option sets of the settings are
// kept in memory. How a set is stored in the settings file is a separate encoding.
template <typename Enum>
class TOptionSet
{
public:
    constexpr TOptionSet() = default;
    constexpr TOptionSet(std::initializer_list<Enum> values)
    {
        for (Enum v : values)
            include(v);
    }
    static constexpr TOptionSet fromBits(quint32 bits)
    {
        TOptionSet s;
        s.m_bits = bits;
        return s;
    }

    constexpr bool contains(Enum v) const { return (m_bits >> unsigned(v)) & 1u; }
    constexpr void include(Enum v) { m_bits |= 1u << unsigned(v); }
    constexpr void exclude(Enum v) { m_bits &= ~(1u << unsigned(v)); }
    // The one set-or-clear operation that loading uses per member.
    constexpr void set(Enum v, bool on) { on ? include(v) : exclude(v); }
    constexpr bool isEmpty() const { return m_bits == 0; }
    constexpr quint32 bits() const { return m_bits; }
    constexpr bool operator==(const TOptionSet&) const = default;

private:
    quint32 m_bits = 0;
};
