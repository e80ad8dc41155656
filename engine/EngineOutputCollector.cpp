#include "engine/EngineOutputCollector.h"

#include "platform/ChildProcessRunner.h"

#include <cstring>

namespace hrl
{
namespace
{
    const char replacementCharacter[] = "\xEF\xBF\xBD"; // U+FFFD

    // Whether byte b may follow the lead byte of a sequence as its second
    // byte (rules out overlong forms, surrogates and code points > U+10FFFF).
    bool isValidSecondByte (unsigned char lead, unsigned char b)
    {
        if ((b & 0xC0) != 0x80)
            return false;

        switch (lead)
        {
            case 0xE0:
                return b >= 0xA0;
            case 0xED:
                return b <= 0x9F;
            case 0xF0:
                return b >= 0x90;
            case 0xF4:
                return b <= 0x8F;
            default:
                return true;
        }
    }

    // Start of a UTF-8 character (not a continuation byte).
    size_t backToCharacterStart (const std::string& s, size_t pos, size_t limit)
    {
        while (pos > limit && pos < s.size() && (static_cast<unsigned char> (s[pos]) & 0xC0) == 0x80)
            --pos;
        return pos;
    }
} // namespace

EngineOutputCollector::EngineOutputCollector (size_t tailLimitBytes, juce::int64 logHeadLimitBytes)
    : tailLimit (juce::jmax ((size_t) 1024, tailLimitBytes)),
      logHeadLimit (juce::jmax ((juce::int64) 1024, logHeadLimitBytes))
{
}

EngineOutputCollector::~EngineOutputCollector()
{
    closeLog();
}

bool EngineOutputCollector::openLog (const juce::File& logFile, juce::String& error)
{
    closeLog();
    logWriteFailed = false;

    logFile.getParentDirectory().createDirectory();
    // Unbuffered: every decoded block goes to the file with one write, so the
    // log on disk follows the engine live. (The stream's flush() would also
    // fsync, which costs far more than the write itself.)
    auto stream = std::make_unique<juce::FileOutputStream> (logFile, 0);

    if (stream->failedToOpen() || ! stream->setPosition (0) || stream->truncate().failed())
    {
        error = "The log file could not be written: " + logFile.getFullPathName();
        return false;
    }

    logStream = std::move (stream);
    logCut = false;
    logStreamBytes = logHeadBytes = 0;
    lastLogByte = '\n';

    if (! tail.empty())
        writeLogBytes (tail.data(), tail.size());

    error.clear();
    return true;
}

bool EngineOutputCollector::closeLog()
{
    if (logStream == nullptr)
        return ! logWriteFailed;

    if (pendingCarriageReturn)
    {
        pendingCarriageReturn = false;
        writeLogBytes ("\n", 1);
        addToTail ("\n", 1);
    }

    if (logCut)
        writeLogCutAndTail();

    if (logStream->getStatus().failed())
        logWriteFailed = true;

    logStream.reset();
    return ! logWriteFailed;
}

void EngineOutputCollector::markActivity() noexcept
{
    lastActivityMs.store (juce::Time::currentTimeMillis());
}

//==============================================================================
void EngineOutputCollector::addOutput (const void* data, size_t numBytes)
{
    if (numBytes == 0)
        return;

    markActivity();
    totalBytes += (juce::int64) numBytes;

    std::string decoded;
    decoded.reserve (numBytes + 8);
    decode (static_cast<const unsigned char*> (data), numBytes, decoded);
    takeDecoded (decoded, true);
}

void EngineOutputCollector::decode (const unsigned char* data, size_t numBytes, std::string& out)
{
    size_t i = 0;

    while (i < numBytes)
    {
        const unsigned char b = data[i];

        if (partialExpected > 0)
        {
            const bool fits = partialLength == 1 ? isValidSecondByte (partial[0], b)
                                                 : (b & 0xC0) == 0x80;
            if (fits)
            {
                partial[partialLength++] = b;
                ++i;

                if (partialLength == partialExpected)
                {
                    out.append (reinterpret_cast<const char*> (partial), (size_t) partialLength);
                    partialLength = partialExpected = 0;
                }
                continue;
            }

            // The sequence broke off: it becomes one replacement character,
            // and this byte is looked at again as the start of a new one.
            out.append (replacementCharacter);
            partialLength = partialExpected = 0;
            continue;
        }

        if (b < 0x80)
        {
            // Plain ASCII runs are copied in one go.
            size_t end = i + 1;
            while (end < numBytes && data[end] < 0x80 && data[end] != 0)
                ++end;

            if (b != 0)
                out.append (reinterpret_cast<const char*> (data + i), end - i);
            else
                end = i + 1; // NUL cannot live in a juce::String: dropped

            i = end;
            continue;
        }

        int expected = 0;
        if (b >= 0xC2 && b <= 0xDF)
            expected = 2;
        else if (b >= 0xE0 && b <= 0xEF)
            expected = 3;
        else if (b >= 0xF0 && b <= 0xF4)
            expected = 4;

        if (expected == 0)
            out.append (replacementCharacter);
        else
        {
            partial[0] = b;
            partialLength = 1;
            partialExpected = expected;
        }

        ++i;
    }
}

void EngineOutputCollector::flushIncompleteSequence (std::string& out)
{
    if (partialExpected > 0)
        out.append (replacementCharacter);

    partialLength = partialExpected = 0;
}

void EngineOutputCollector::takeDecoded (const std::string& text, bool fromProcess)
{
    if (text.empty())
        return;

    writeNormalised (text);

    if (fromProcess)
        addToPending (text);
}

// Log and tail get "\n" line endings: "\r\n" and a lone "\r" become "\n".
// A "\r" at the end of a read waits for the next read to see whether a
// "\n" follows.
void EngineOutputCollector::writeNormalised (const std::string& text)
{
    if (! pendingCarriageReturn && std::memchr (text.data(), '\r', text.size()) == nullptr)
    {
        writeLogBytes (text.data(), text.size());
        addToTail (text.data(), text.size());
        return;
    }

    std::string normalised;
    normalised.reserve (text.size() + 1);

    for (char c : text)
    {
        if (pendingCarriageReturn)
        {
            pendingCarriageReturn = false;
            normalised += '\n';

            if (c == '\n')
                continue;
        }

        if (c == '\r')
            pendingCarriageReturn = true;
        else
            normalised += c;
    }

    writeLogBytes (normalised.data(), normalised.size());
    addToTail (normalised.data(), normalised.size());
}

void EngineOutputCollector::writeLogBytes (const char* data, size_t numBytes)
{
    if (logStream == nullptr || numBytes == 0)
        return;

    logStreamBytes += (juce::int64) numBytes;

    // Past the head limit the rest waits in the tail, which closeLog writes.
    if (logCut)
        return;

    auto count = numBytes;
    if (logHeadBytes + (juce::int64) numBytes > logHeadLimit)
    {
        count = (size_t) (logHeadLimit - logHeadBytes);
        while (count > 0 && (static_cast<unsigned char> (data[count]) & 0xC0) == 0x80)
            --count; // never cut a character in two
        logCut = true;
    }

    if (count == 0)
        return;

    if (! logStream->write (data, count))
        logWriteFailed = true;

    logHeadBytes += (juce::int64) count;
    lastLogByte = data[count - 1];
}

// The log stream and the tail take the same bytes (openLog starts the log
// with the tail), so the tail is the last tail.size() bytes of the log
// stream: whatever lies between the written head and the tail is left out.
void EngineOutputCollector::writeLogCutAndTail()
{
    const auto tailStart = logStreamBytes - (juce::int64) tail.size();
    auto from = (size_t) juce::jmax ((juce::int64) 0, logHeadBytes - tailStart);

    if (tailStart > logHeadBytes)
    {
        juce::String cutLine;
        if (lastLogByte != '\n')
            cutLine << "\n";
        cutLine << "[log cut here: " << (tailStart - logHeadBytes) << " bytes of output left out; the log keeps the first "
                << logHeadBytes << " bytes and the last " << (juce::int64) tail.size() << " bytes]\n";
        const char* utf8 = cutLine.toRawUTF8();
        if (! logStream->write (utf8, std::strlen (utf8)))
            logWriteFailed = true;
    }

    if (from < tail.size() && ! logStream->write (tail.data() + from, tail.size() - from))
        logWriteFailed = true;
}

void EngineOutputCollector::addToTail (const char* data, size_t numBytes)
{
    tail.append (data, numBytes);

    // Trimmed in steps (down to the limit once twice the limit is reached)
    // so that the copy cost stays proportional to the output.
    if (tail.size() <= 2 * tailLimit)
        return;

    size_t cut = backToCharacterStart (tail, tail.size() - tailLimit, 0);
    const auto lineBreak = tail.find ('\n', cut);

    if (lineBreak != std::string::npos && lineBreak + 1 < tail.size())
        cut = lineBreak + 1;

    tail.erase (0, cut);
    tailTruncated = true;
}

void EngineOutputCollector::addToPending (const std::string& text)
{
    size_t start = 0;

    if (droppingLongLine)
    {
        const auto lineBreak = text.find ('\n');
        if (lineBreak == std::string::npos)
            return;

        droppingLongLine = false;
        start = lineBreak;
    }

    pending.append (text, start, std::string::npos);

    const auto lastBreak = pending.rfind ('\n');
    const size_t lineStart = lastBreak == std::string::npos ? 0 : lastBreak + 1;

    if (pending.size() - lineStart > maxLineBytes)
    {
        pending.resize (backToCharacterStart (pending, lineStart + maxLineBytes, lineStart));
        droppingLongLine = true;
    }
}

//==============================================================================
void EngineOutputCollector::takeCompleteLines (juce::StringArray& lines, bool alsoSplitAtCarriageReturn)
{
    size_t pos = 0;

    for (;;)
    {
        const auto lineBreak = pending.find ('\n', pos);
        if (lineBreak == std::string::npos)
            break;

        auto line = juce::String::fromUTF8 (pending.data() + pos, (int) (lineBreak - pos));
        pos = lineBreak + 1;

        if (alsoSplitAtCarriageReturn && line.containsChar ('\r'))
        {
            juce::StringArray pieces;
            pieces.addTokens (line, "\r", "");

            if (line.endsWithChar ('\r'))
                pieces.remove (pieces.size() - 1); // "\r\n" is one break

            for (auto& piece : pieces)
                lines.add (piece.trimEnd());
            continue;
        }

        lines.add (line.trimEnd());
    }

    pending.erase (0, pos);
}

void EngineOutputCollector::finishOutput (juce::StringArray& lines)
{
    std::string rest;
    flushIncompleteSequence (rest);
    takeDecoded (rest, true);

    if (pendingCarriageReturn)
    {
        pendingCarriageReturn = false;
        writeLogBytes ("\n", 1);
        addToTail ("\n", 1);
    }

    if (! pending.empty())
        lines.addLines (juce::String::fromUTF8 (pending.data(), (int) pending.size()));

    pending.clear();
    pending.shrink_to_fit();
    droppingLongLine = false;
}

void EngineOutputCollector::appendText (const juce::String& text)
{
    if (text.isEmpty())
        return;

    const char* utf8 = text.toRawUTF8();
    takeDecoded (std::string (utf8, std::strlen (utf8)), false);
}

//==============================================================================
int EngineOutputCollector::readProcess (ChildProcessRunner& process,
                                        const std::function<bool()>& shouldStop,
                                        const std::function<void (const juce::StringArray&)>& onLines)
{
    constexpr int blockBytes = 4096;
    constexpr int pollMs = 25;
    constexpr int exitWaitMs = 5000;

    char buffer[blockBytes];
    juce::StringArray lines;

    auto take = [&] (int numBytes, bool draining)
    {
        addOutput (buffer, (size_t) numBytes);
        takeCompleteLines (lines, draining);
        onLines (lines);
        lines.clearQuick();
    };

    // Each read returns as soon as anything is available, so every line is
    // handled moments after it is printed. The exit is checked on every idle
    // poll and, while output keeps coming, once per poll interval: the
    // output alone never says that the process has ended, because a
    // grandchild may have inherited it.
    auto lastExitCheck = juce::Time::getMillisecondCounterHiRes();

    while (! shouldStop())
    {
        const int n = process.readOutput (buffer, blockBytes, pollMs);

        if (n > 0)
        {
            take (n, false);

            const auto now = juce::Time::getMillisecondCounterHiRes();
            if (now - lastExitCheck < pollMs)
                continue;
            lastExitCheck = now;
        }

        if (! process.isRunning())
            break;

        if (n < 0)
            process.waitForExit (pollMs); // output closed, the process still works
    }

    if (shouldStop())
        process.killTree();

    process.waitForExit (exitWaitMs);

    // What is still in the pipe, read for a bounded time: a grandchild that
    // outlived the process could keep writing forever.
    const auto drainEnd = juce::Time::getMillisecondCounterHiRes() + maxDrainMs;
    while (juce::Time::getMillisecondCounterHiRes() < drainEnd)
    {
        const int n = process.readOutput (buffer, blockBytes, 0);
        if (n <= 0)
            break;
        take (n, true);
    }

    // Whatever still holds the output (a grandchild in the process's group
    // or job) ends now, with the process tree.
    process.killTree();

    finishOutput (lines);
    onLines (lines);

    return process.getExitCode();
}

juce::String EngineOutputCollector::getTail() const
{
    return juce::String::fromUTF8 (tail.data(), (int) tail.size());
}
} // namespace hrl
