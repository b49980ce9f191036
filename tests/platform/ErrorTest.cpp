/*
 * Checks two types whose truth values run opposite ways: an Error is true when something failed,
 * while a Result is true when it holds a value. One case builds errors directly and reads back
 * their text and information; the other wraps a value and errors in a Result.
 */
#include <gtest/gtest.h>

#include "platform/Error.h"

using platform::Error;
using platform::Result;

TEST(Error, NullMeansSuccessAndAnErrorCarriesItsDescription)
{
    const Error none;
    EXPECT_TRUE(none.isNull());
    EXPECT_FALSE(none);

    const Error failure(QStringLiteral("KVRDecoder"), -43, QStringLiteral("The file could not be opened."),
                        {{QStringLiteral("Path"), QStringLiteral("/media/a.mov")}});
    EXPECT_TRUE(failure);
    EXPECT_EQ(failure.description(), QStringLiteral("The file could not be opened."));
    // The description passed to the constructor also shows up in the information map, beside the
    // caller's own entries, so both ways of reading it must agree.
    EXPECT_EQ(failure.information().value(QStringLiteral("Description")).toString(), failure.description());
    EXPECT_EQ(failure.information().value(QStringLiteral("Path")).toString(), QStringLiteral("/media/a.mov"));
    EXPECT_TRUE(failure.toString().contains(QStringLiteral("KVRDecoder")));

    // Without a description the text still names where it came from.
    const Error bare(QStringLiteral("POSIX"), 2);
    EXPECT_TRUE(bare);
    EXPECT_TRUE(bare.description().contains(QStringLiteral("POSIX")));
    EXPECT_TRUE(bare.description().contains(QStringLiteral("2")));
}

TEST(Error, ResultHoldsAValueOrAnError)
{
    const Result<int> value(5);
    EXPECT_TRUE(value);
    EXPECT_EQ(*value, 5);
    EXPECT_FALSE(value.error());

    const Result<int> failed(Error(QStringLiteral("Test"), 1, QStringLiteral("No.")));
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.error().description(), QStringLiteral("No."));
    // No value is held, so the fallback 7 comes back.
    EXPECT_EQ(failed.valueOr(7), 7);

    // A failure given a null Error must still read as a failure, with a reason.
    const Result<int> careless{Error()};
    EXPECT_FALSE(careless);
    EXPECT_TRUE(careless.error());
}
