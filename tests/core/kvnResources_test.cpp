#include "core/kvnResources.h"

#include <gtest/gtest.h>

TEST(kvnResources, systemLibraryPresence)
{
    EXPECT_TRUE(IsSystemLibraryPresent(QStringLiteral("libc.so.6")));
    EXPECT_FALSE(IsSystemLibraryPresent(QStringLiteral("libkorvane-no-such-library.so.7")));
}

TEST(kvnResources, tlsComesFromTheSystemOpenSsl)
{
    // install-deps puts OpenSSL on every machine that builds Korvane.
    EXPECT_TRUE(IsTlsLibraryAvailable());
}
