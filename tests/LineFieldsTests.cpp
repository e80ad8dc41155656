/*
 * Table tests for LineFields::leadingInteger, which parses like atoi but saturates at the int
 * limits, and for LineFields::split, which keeps every field, followed by a table for
 * MidiExtractionBridge::readLine, where -1 means no reading.
 */
#include "engine/LineFields.h"
#include "engine/MidiExtractionBridge.h"

#include <gtest/gtest.h>

#include <climits>

using hrl::LineFields;

TEST (LineFields, LeadingIntegerFollowsAtoi)
{
    // Leading whitespace and one sign are skipped, parsing stops at the first non-digit, no digits
    // gives 0, and values out of range clamp to INT_MAX or INT_MIN.
    const struct
    {
        const char* text;
        int expected;
    } cases[] = {
        { "42", 42 },
        { "  -7x", -7 },
        { "+5", 5 },
        { "57.9", 57 },
        { "\t\r\n\v\f12", 12 },
        { "abc", 0 },
        { "", 0 },
        { "- 5", 0 },
        { "+-5", 0 },
        { "2147483647", INT_MAX },
        { "99999999999999", INT_MAX },
        { "-2147483648", INT_MIN },
        { "-99999999999999999999999999", INT_MIN },
        { "000000000000000000000000000000007", 7 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (LineFields::leadingInteger (c.text), c.expected) << c.text;

    // Digits other than ASCII ones end the number, as they do for atoi.
    EXPECT_EQ (LineFields::leadingInteger (juce::String (juce::CharPointer_UTF8 ("4\xd9\xa3"))), 4);
}

TEST (LineFields, SplitKeepsEveryField)
{
    EXPECT_EQ (LineFields::split ("PROGRESS|42|Separating", '|'), juce::StringArray ({ "PROGRESS", "42", "Separating" }));
    // Empty fields between and after separators are kept, so n separators give n + 1 fields.
    EXPECT_EQ (LineFields::split ("a||b|", '|'), juce::StringArray ({ "a", "", "b", "" }));
    EXPECT_EQ (LineFields::split ("", '|'), juce::StringArray ({ "" }));
    EXPECT_EQ (LineFields::split ("no bar", '|'), juce::StringArray ({ "no bar" }));
    // Only the given separator splits; any other separator stays inside its field.
    EXPECT_EQ (LineFields::split ("PROGRESS:7:x|y", ':'), juce::StringArray ({ "PROGRESS", "7", "x|y" }));

    const auto unicode = juce::String (juce::CharPointer_UTF8 ("\xc3\x9c|\xe6\xad\x8c|\xf0\x9f\x8e\xb5"));
    const auto fields = LineFields::split (unicode, '|');
    ASSERT_EQ (fields.size(), 3);
    EXPECT_EQ (fields[1], juce::String (juce::CharPointer_UTF8 ("\xe6\xad\x8c")));

    // A line of many separators is cut in one pass.
    juce::String bars;
    // 200000 separators give 200001 empty fields.
    bars = bars.paddedRight ('|', 200000);
    EXPECT_EQ (LineFields::split (bars, '|').size(), 200001);
}

// Either '|' or ':' separates the fields and surrounding spaces are trimmed. Percent passes
// through unclamped (250, -3), a non-numeric one reads 0 and an empty one gives no reading. An
// empty heartbeat reads 0 and a negative one is raised to 0. The keyword is case-sensitive.
TEST (MidiExtractionBridge, ReadLineTable)
{
    const struct
    {
        const char* line;
        int percent;
        int heartbeat;
    } cases[] = {
        { "PROGRESS|50|stage", 50, -1 },
        { "  PROGRESS:250:x  ", 250, -1 },
        { "PROGRESS|", -1, -1 },
        { "PROGRESS||7", -1, -1 },
        { "PROGRESS|-3|x", -3, -1 },
        { "PROGRESS|abc", 0, -1 },
        { "HEARTBEAT|12", -1, 12 },
        { "HEARTBEAT|", -1, 0 },
        { "HEARTBEAT|-4|x", -1, 0 },
        { "progress|50", -1, -1 },
        { "Traceback (most recent call last):", -1, -1 },
    };

    for (const auto& c : cases)
    {
        const auto reading = hrl::MidiExtractionBridge::readLine (c.line);
        EXPECT_EQ (reading.percent, c.percent) << c.line;
        EXPECT_EQ (reading.heartbeatSeconds, c.heartbeat) << c.line;
    }
}
