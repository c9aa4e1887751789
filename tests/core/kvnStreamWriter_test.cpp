#include "core/kvnStreamWriter.h"

#include <gtest/gtest.h>
#include <QBuffer>

TEST(kvnStreamWriter, utf16LittleEndianWithMarkAndCrLf)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(WriteStreamPreamble(buffer));
    ASSERT_TRUE(WriteStreamLine(buffer, QStringLiteral("A\u20ac")));
    ASSERT_TRUE(WriteStreamString(buffer, QStringLiteral("\U0001F600")));
    EXPECT_EQ(buffer.data(), QByteArray("\xFF\xFE"
                                        "A\x00\xAC\x20\r\x00\n\x00"
                                        "\x3D\xD8\x00\xDE",
                                        14));
}
