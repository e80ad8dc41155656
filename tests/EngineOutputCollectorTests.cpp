/*
 * Exercises EngineOutputCollector by feeding it raw bytes and checking both the lines it returns
 * and the bytes it writes to its log file. The fixture gives each test one temporary log path,
 * feed pushes bytes in fixed-size chunks and drains complete lines after each chunk, and logBytes
 * reads the whole log back. Tests keep the collector's call order: openLog, then addOutput with
 * takeCompleteLines, then finishOutput for the unterminated rest, then closeLog before the log is
 * read. They cover UTF-8 split across reads, invalid bytes, line-break forms, log replacement,
 * several processes in one log, bounded memory, a head-and-tail cut log and activity time.
 */
#include "engine/EngineOutputCollector.h"

#include <gtest/gtest.h>

using namespace hrl;

namespace
{
struct CollectorFixture : public ::testing::Test
{
    // The temporary file is removed again when the fixture is destroyed, so each test starts from
    // a fresh path; tests that open several collectors reuse this one path and rely on openLog
    // replacing what is there.
    juce::TemporaryFile logTemp { ".log" };
    juce::File logFile = logTemp.getFile();

    // Draining after every chunk, not once at the end, lets a line or a character straddle reads;
    // for 5 bytes with chunk 2 the calls see bytes 0-1, then 2-3, then only byte 4, since the last
    // length is min(2, 5 - 4) = 1.
    static void feed (EngineOutputCollector& c, const std::string& bytes, size_t chunk, juce::StringArray& lines)
    {
        for (size_t i = 0; i < bytes.size(); i += chunk)
        {
            c.addOutput (bytes.data() + i, std::min (chunk, bytes.size() - i));
            c.takeCompleteLines (lines);
        }
    }

    // Only read after closeLog, so the content checked is what the collector actually flushed to
    // disk.
    juce::MemoryBlock logBytes() const
    {
        juce::MemoryBlock block;
        logFile.loadFileAsData (block);
        return block;
    }
};
} // namespace

TEST_F (CollectorFixture, MultiByteCharactersSplitAcrossReadsSurviveInLinesAndLog)
{
    // Fed one byte at a time, every multi-byte character is split.
    const std::string text = "PROGRESS|10|Ünïcødé_歌\nemoji 😀 ok\n";

    // Chunks of 1, 2 and 3 bytes cut the two-, three- and four-byte characters at every inner
    // position, while 4096 delivers the whole text in one read as the baseline.
    for (size_t chunk : { (size_t) 1, (size_t) 2, (size_t) 3, (size_t) 4096 })
    {
        EngineOutputCollector collector;
        juce::String error;
        ASSERT_TRUE (collector.openLog (logFile, error)) << error;

        juce::StringArray lines;
        feed (collector, text, chunk, lines);
        // The text ends in a newline, so finishOutput adds no further line here, yet it still has
        // to be called before the log is closed.
        collector.finishOutput (lines);
        ASSERT_TRUE (collector.closeLog());

        ASSERT_GE (lines.size(), 2) << "chunk " << chunk;
        EXPECT_EQ (lines[0], juce::String::fromUTF8 ("PROGRESS|10|Ünïcødé_歌")) << "chunk " << chunk;
        EXPECT_EQ (lines[1], juce::String::fromUTF8 ("emoji 😀 ok")) << "chunk " << chunk;

        const auto log = logBytes();
        // When the input is already valid, the log must hold exactly the input bytes, whatever the
        // chunking.
        EXPECT_EQ (log.toString(), juce::String::fromUTF8 (text.c_str())) << "chunk " << chunk;
    }
}

TEST_F (CollectorFixture, InvalidBytesBecomeReplacementCharacters)
{
    struct Case
    {
        std::string bytes;
        const char* expectedUtf8;
    };

    // Each case pairs the input bytes with the expected line and log content; EF BF BD is the
    // UTF-8 form of U+FFFD, the replacement character.
    const Case cases[] = {
        { "a\xFF"
          "b",
          "a\xEF\xBF\xBD"
          "b" }, // byte that never starts UTF-8
        { "a\xC3"
          "b",
          "a\xEF\xBF\xBD"
          "b" }, // sequence broken off by ASCII
        { "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD" }, // overlong form
        { "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" }, // surrogate
        { "x\xE6\xAD", "x\xEF\xBF\xBD" }, // cut off at the very end
        { std::string ("n\0ul", 4), "nul" }, // NUL cannot be held: dropped
    };

    for (auto& c : cases)
    {
        EngineOutputCollector collector;
        juce::String error;
        ASSERT_TRUE (collector.openLog (logFile, error));
        juce::StringArray lines;
        // No case contains a newline, so the whole input reaches lines only through finishOutput,
        // which is why exactly one line is expected.
        collector.addOutput (c.bytes.data(), c.bytes.size());
        collector.finishOutput (lines);
        collector.closeLog();

        ASSERT_EQ (lines.size(), 1);
        EXPECT_EQ (lines[0], juce::String::fromUTF8 (c.expectedUtf8));
        EXPECT_EQ (logBytes().toString(), juce::String::fromUTF8 (c.expectedUtf8));
        // A byte-level check that the log itself is well-formed UTF-8, not only that it decodes to
        // the expected text.
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (static_cast<const char*> (logBytes().getData()), (int) logBytes().getSize()));
    }
}

TEST_F (CollectorFixture, LineSplittingAndLogLineEndings)
{
    EngineOutputCollector collector;
    juce::String error;
    ASSERT_TRUE (collector.openLog (logFile, error));
    juce::StringArray lines;

    // "\r\n" split across two reads, trailing blanks, a lone "\r" inside a
    // line, and a last line without "\n".
    feed (collector, "one  \r", 4096, lines);
    // The lone "\r" that ends the first read is held back until this read shows a "\n" after it,
    // so "one" comes out once. Lines lose trailing blanks but the log keeps them, and a "\r"
    // inside a line stays in the line but becomes a newline in the log.
    feed (collector, "\ntwo\tx\r\n50%\r60%\nPROGRESS|90|last", 4096, lines);
    EXPECT_EQ (lines, juce::StringArray ({ "one", "two\tx", "50%\r60%" }));

    juce::StringArray finalLines;
    collector.finishOutput (finalLines);
    EXPECT_EQ (finalLines, juce::StringArray ({ "PROGRESS|90|last" }));

    // finishOutput left the unterminated last line as it was in the log, so the leading newline of
    // this appended text is what ends it.
    collector.appendText ("\nSTEM_TIMELINE|PASS|x\n");
    ASSERT_TRUE (collector.closeLog());
    EXPECT_EQ (logBytes().toString(), "one  \ntwo\tx\n50%\n60%\nPROGRESS|90|last\nSTEM_TIMELINE|PASS|x\n");
}

TEST_F (CollectorFixture, FinalSplitUsesEveryLineBreakForm)
{
    EngineOutputCollector collector;
    juce::StringArray lines;
    // The length 6 counts a, \r, b, \r, \n and c.
    collector.addOutput ("a\rb\r\nc", 6);
    // Draining after the end splits complete lines at a lone "\r" as well.
    collector.takeCompleteLines (lines, true);
    EXPECT_EQ (lines, juce::StringArray ({ "a", "b" }));
    collector.finishOutput (lines);
    // finishOutput appends to the array instead of replacing it and adds the unterminated "c".
    EXPECT_EQ (lines, juce::StringArray ({ "a", "b", "c" }));
}

TEST_F (CollectorFixture, LogReplacesOlderFileAndStartsWithTextCollectedBeforeIt)
{
    // Pre-filled so the test can show that openLog replaces the file rather than appending to it.
    logFile.replaceWithText ("old content that must disappear\n");

    EngineOutputCollector collector;
    // Collected before any log is open; the expected log shows this text is kept and written
    // first.
    collector.appendText ("Missing script: /x.py\n");
    juce::String error;
    ASSERT_TRUE (collector.openLog (logFile, error));
    collector.addOutput ("new\n", 4);
    juce::StringArray lines;
    collector.finishOutput (lines);
    ASSERT_TRUE (collector.closeLog());

    const auto log = logBytes();
    EXPECT_EQ (log.toString(), "Missing script: /x.py\nnew\n");
    ASSERT_GE (log.getSize(), 3u);
    // 0xEF is the first byte of the UTF-8 byte-order mark, so the log must start directly with the
    // text; the size check above makes indexing byte 0 valid.
    EXPECT_NE ((unsigned char) log[0], 0xEF); // no byte-order mark
}

TEST_F (CollectorFixture, ServesSeveralProcessesInOneLog)
{
    // The MIDI stages run one after the other into one log: the decoder is
    // reset between them, so a cut-off character does not swallow the next
    // stage's first byte.
    EngineOutputCollector collector;
    juce::String error;
    ASSERT_TRUE (collector.openLog (logFile, error));

    juce::StringArray first, second;
    // 10 bytes: the nine of "stage one" plus the lead byte of a three-byte sequence that never
    // completes.
    collector.addOutput ("stage one\xE6", 10);
    collector.finishOutput (first);
    collector.addOutput ("stage two\n", 10);
    collector.takeCompleteLines (second);
    collector.finishOutput (second);
    collector.closeLog();

    EXPECT_EQ (first, juce::StringArray ({ juce::String::fromUTF8 ("stage one\xEF\xBF\xBD") }));
    EXPECT_EQ (second, juce::StringArray ({ "stage two" }));
    // No newline is added between stages in the log: the first stage's unterminated line runs
    // straight into the second stage's text.
    EXPECT_EQ (logBytes().toString(), juce::String::fromUTF8 ("stage one\xEF\xBF\xBD"
                                                              "stage two\n"));
}

TEST_F (CollectorFixture, MemoryStaysBoundedWhileTheLogGetsEverything)
{
    // The log's head limit lies above the output here, so the log is whole.
    const size_t tailLimit = 64 * 1024;
    // Tail limit 64 KiB; the head limit of 2^40 bytes lies far above the roughly 48 MiB written,
    // so nothing is cut from the log.
    EngineOutputCollector collector (tailLimit, (juce::int64) 1 << 40);
    juce::String error;
    ASSERT_TRUE (collector.openLog (logFile, error));

    // 40 MB of lines, then 8 MB without any line break, then the decisive line.
    std::string block;
    for (int i = 0; i < 1000; ++i)
        block += "noise line " + std::to_string (i) + " xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n";

    juce::StringArray lines;
    size_t total = 0, lineCount = 0;
    // Each pass adds one 1000-line block, so lineCount must end as the number of passes times
    // 1000.
    while (total < 40u * 1024 * 1024)
    {
        collector.addOutput (block.data(), block.size());
        collector.takeCompleteLines (lines);
        lineCount += (size_t) lines.size();
        lines.clearQuick();
        total += block.size();
    }

    const std::string noBreak (4096, 'z');
    // 2048 × 4096 bytes is 8 MiB with no line break; takeCompleteLines must return nothing while
    // that line stays open.
    for (int i = 0; i < 2048; ++i)
        collector.addOutput (noBreak.data(), noBreak.size());
    collector.takeCompleteLines (lines);
    EXPECT_TRUE (lines.isEmpty());

    collector.addOutput ("\nFATAL: out of memory\n", 22);
    collector.takeCompleteLines (lines);
    ASSERT_EQ (lines.size(), 2);
    // The newline closes the 8 MiB run, which comes back cut to exactly maxLineBytes, followed by
    // the FATAL line.
    EXPECT_EQ ((size_t) lines[0].getNumBytesAsUTF8(), EngineOutputCollector::maxLineBytes);
    EXPECT_EQ (lines[1], "FATAL: out of memory");
    collector.finishOutput (lines);
    collector.closeLog();

    EXPECT_EQ (lineCount, total / block.size() * 1000);
    EXPECT_TRUE (collector.isTailTruncated());
    // The tail may grow past its limit, but by no more than twice, and it still ends with the
    // newest output.
    EXPECT_LE ((size_t) collector.getTail().getNumBytesAsUTF8(), 2 * tailLimit);
    EXPECT_TRUE (collector.getTail().endsWith ("\nFATAL: out of memory\n"));
    // Every byte received reaches the log: all the blocks, the 8 MiB run and the 22-byte final
    // text.
    EXPECT_EQ (logFile.getSize(), (juce::int64) (total + noBreak.size() * 2048 + 22));
    EXPECT_EQ (collector.getTotalBytesReceived(), logFile.getSize());
}

TEST_F (CollectorFixture, LogKeepsHeadCutLineAndTail)
{
    const juce::int64 head = 16 * 1024;
    std::string input;
    // Each line is "line ", a six-digit number and a newline, 12 bytes, so the loop stops at 9167
    // lines, 110004 bytes.
    for (int i = 0; input.size() < 110000; ++i)
        input += "line " + std::to_string (100000 + i) + "\n";

    {
        // A 4096-byte tail and a 16 KiB head together hold far less than the input, so the middle
        // must be left out.
        EngineOutputCollector collector (4096, head);
        juce::String error;
        ASSERT_TRUE (collector.openLog (logFile, error));
        juce::StringArray lines;
        feed (collector, input, 1000, lines);
        collector.finishOutput (lines);
        ASSERT_TRUE (collector.closeLog());
        EXPECT_TRUE (collector.isLogCut());

        const auto tail = collector.getTail().toStdString();
        ASSERT_TRUE (juce::String (input).endsWith (tail));
        // The bytes between head and tail: about 110004 minus 16384 minus the tail size. 16384 is
        // not a multiple of 12, so the head ends inside a line.
        const auto leftOut = (juce::int64) input.size() - head - (juce::int64) tail.size();
        ASSERT_GT (leftOut, 0);
        // The head ends inside a line, so the cut line starts on a line of its own.
        const auto expected = input.substr (0, (size_t) head) + "\n[log cut here: " + std::to_string (leftOut)
                              + " bytes of output left out; the log keeps the first " + std::to_string (head)
                              + " bytes and the last " + std::to_string (tail.size()) + " bytes]\n" + tail;
        EXPECT_EQ (logBytes().toString().toStdString(), expected);
    }

    // Just over the head, with a tail that still holds everything after it:
    // nothing is left out and the log is whole.
    {
        const auto justOver = input.substr (0, (size_t) head + 100);
        // The 16 KiB tail holds all 100 bytes after the head, so isLogCut is still true, yet the
        // log equals the input with no marker.
        EngineOutputCollector collector (16 * 1024, head);
        juce::String error;
        ASSERT_TRUE (collector.openLog (logFile, error));
        juce::StringArray lines;
        feed (collector, justOver, 1000, lines);
        collector.finishOutput (lines);
        ASSERT_TRUE (collector.closeLog());
        EXPECT_TRUE (collector.isLogCut());
        EXPECT_EQ (logBytes().toString().toStdString(), justOver);
    }

    // The cut never splits a character: a two-byte character across the
    // limit stays out of the head whole.
    {
        // head - 1 ASCII bytes place the two-byte character at bytes head - 1 and head, across the
        // limit.
        const auto text = std::string ((size_t) head - 1, 'a') + "\xc3\xa9" + input;
        EngineOutputCollector collector (4096, head);
        juce::String error;
        ASSERT_TRUE (collector.openLog (logFile, error));
        juce::StringArray lines;
        feed (collector, text, 4096, lines);
        collector.finishOutput (lines);
        ASSERT_TRUE (collector.closeLog());
        const auto log = logBytes();
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (static_cast<const char*> (log.getData()), (int) log.getSize()));
        // The head stops after the ASCII run, one byte short of the limit, and the marker follows
        // at once.
        EXPECT_TRUE (log.toString().startsWith (juce::String (std::string ((size_t) head - 1, 'a')) + "\n[log cut here: "));
    }
}

TEST_F (CollectorFixture, ActivityTimeMovesWithOutputOnly)
{
    EngineOutputCollector collector;
    EXPECT_EQ (collector.getLastActivityMs(), 0);
    collector.appendText ("own text\n");
    // appendText does not count as activity; only bytes given to addOutput move the time.
    EXPECT_EQ (collector.getLastActivityMs(), 0);
    const auto before = juce::Time::currentTimeMillis();
    collector.addOutput ("x", 1);
    EXPECT_GE (collector.getLastActivityMs(), before);
}
