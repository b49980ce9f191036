/*
 * Checks the texts shown to people: each key in the table must lead to a sentence, and the
 * function that recognises code names must tell them from ordinary words.
 */
#include <gtest/gtest.h>

#include "KVRIOLib/Utilities/LocalizedStrings.h"

TEST(LocalizedStrings, EveryKeyHasATextForAPersonNeverACodeName)
{
    const QStringList keys = LocalizedStrings::keys();
    ASSERT_FALSE(keys.isEmpty());
    for (const QString &key : keys) {
        const QString text = LocalizedStrings::localizedString(key.toUtf8().constData());
        // A key without an entry answers itself, so an equal text would mean a missing
        // translation.
        EXPECT_NE(text, key);
        EXPECT_FALSE(text.trimmed().isEmpty()) << qPrintable(key);
        EXPECT_FALSE(LocalizedStrings::looksLikeIdentifier(text)) << qPrintable(key + ": " + text);
        // A sentence: at least two words, closed by its stop.
        EXPECT_TRUE(text.contains(QLatin1Char(' ')) && text.endsWith(QLatin1Char('.'))) << qPrintable(text);
    }
    // A key missing from the table answers itself (and is reported).
    EXPECT_EQ(LocalizedStrings::localizedString("KVRNoSuchMessageKey"), QStringLiteral("KVRNoSuchMessageKey"));
}

TEST(LocalizedStrings, CodeNamesAreToldFromWords)
{
    // Capitals inside a word or underscores mark a code name, and surrounding spaces don't hide
    // one. Single words, all-capital phrases and format names like "1080i" pass as text.
    const struct
    {
        const char *text;
        bool identifier;
    } cases[] = {
        {"KVREngineMessageNoOutputSelected", true},
        {"engineMessage", true},
        {"no_output_selected", true},
        {"  PlayerItemNotReady  ", true},
        {"No video output is selected.", false},
        {"Stopped", false},
        {"PLAYBACK STOPPED", false},
        {"H.264", false},
        {"", false},
        {"1080i", false},
    };
    for (const auto &row : cases)
        EXPECT_EQ(LocalizedStrings::looksLikeIdentifier(QString::fromUtf8(row.text)), row.identifier) << row.text;
}
