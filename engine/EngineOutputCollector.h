#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace hrl
{
class ChildProcessRunner;

/** The reading side of an engine run, shared by the three job bridges.

        It takes the raw bytes of a child process as they arrive and
        - decodes them as UTF-8, carrying a multi-byte character that is split
          across two reads over to the next read (so it is never corrupted) and
          turning invalid bytes into U+FFFD (NUL bytes are dropped, since a
          juce::String cannot hold them);
        - hands back every complete line (cut at "\n", trailing white space
          including "\r" removed) and, at the end of a process, the rest split
          at "\n", "\r\n" or "\r";
        - streams the whole output to the log file while it arrives, as UTF-8
          without byte-order mark and with "\n" line endings ("\r\n" and a lone
          "\r" are both written as "\n"), replacing the previous log;
        - keeps only a bounded tail of the text in memory for failure texts, so a
          process that prints gigabytes cannot grow the host's memory;
        - caps the log file: past the head limit nothing more is written while
          the process runs, and closeLog adds a line saying how much was left
          out and then the tail, so the log keeps the start of the run (its
          set-up) and the end (what made it stop) at a bounded size.

        readProcess is the read loop of all three bridges: it reads a started
        process until the process has ended, so that neither a grandchild that
        keeps printing to the inherited output nor one that merely keeps it
        open can hold a job.

        One collector may serve several processes in turn (the MIDI stages share
        one log): finishOutput ends one process's stream, and the log stays open
        until closeLog. A bridge can add its own text with appendText.

        Threads: everything belongs to the bridge's worker thread, except
        markActivity and getLastActivityMs, which any thread may call (the
        message thread marks the start of a job and polls the output age).
    */
class EngineOutputCollector
{
public:
    static constexpr size_t defaultTailBytes = 256 * 1024;

    /** A line longer than this (without its "\n") keeps only its first
            maxLineBytes bytes; the rest is dropped from the line but still goes
            to the log. Bounds memory for output that never ends a line. */
    static constexpr size_t maxLineBytes = 64 * 1024;

    /** How much of the start of the output the log file keeps before it is
            cut. A whole engine run normally prints well under 1 MB (progress
            lines and a few warnings); 4 MB keeps any real run in full, and the
            cut log of a runaway process (head, the cut line and at most twice
            the tail limit) stays small enough to open in an editor and to
            attach to a report. */
    static constexpr juce::int64 defaultLogHeadBytes = 4 * 1024 * 1024;

    /** After the process has ended, how long what is left in the pipe is
            read before reading stops and the process tree is ended. */
    static constexpr int maxDrainMs = 2000;

    /** Any thread. */
    explicit EngineOutputCollector (size_t tailLimitBytes = defaultTailBytes,
                                    juce::int64 logHeadLimitBytes = defaultLogHeadBytes);

    /** Worker thread. Closes the log. */
    ~EngineOutputCollector();

    /** Worker thread. Starts streaming to logFile, replacing any older file.
            Text collected before this call (own lines added with appendText
            before a launch) is written first, as far as the tail still holds
            it. Returns false with a reason when the file cannot be opened; the
            collector then keeps working without a log. */
    bool openLog (const juce::File& logFile, juce::String& error);

    /** Worker thread. Writes what is buffered and closes the log; a log that
            was cut gets its cut line and the tail first. False when any write
            to it failed. Safe to call when no log is open. */
    bool closeLog();

    /** Worker thread. True while a log file is open. */
    bool hasOpenLog() const noexcept { return logStream != nullptr; }

    /** Worker thread. Takes raw output bytes as read from the process and
            marks the last-activity time. The bytes are decoded, logged, kept in
            the tail and added to the pending text; call takeCompleteLines to get
            the lines. */
    void addOutput (const void* data, size_t numBytes);

    /** Worker thread. Moves every complete line (ended by "\n") out of the
            pending text into lines, with trailing white space removed. With
            alsoSplitAtCarriageReturn, a lone "\r" inside a complete line also
            ends a line, as in the final split (used while draining after the
            process has ended, where the final split rules apply). */
    void takeCompleteLines (juce::StringArray& lines, bool alsoSplitAtCarriageReturn = false);

    /** Worker thread. Ends one process's output: decodes an incomplete
            trailing UTF-8 sequence leniently, splits the remaining pending text
            at "\n", "\r\n" or "\r" into lines (each as it stands, empty lines
            included except after a final line break) and resets the decoder and
            the pending text for the next process. */
    void finishOutput (juce::StringArray& lines);

    /** Worker thread. Adds the caller's own text (for example
            "\nSTEM_TIMELINE|PASS|...\n") to the log and the tail. It is not
            split into lines and does not mark activity. */
    void appendText (const juce::String& text);

    /** Worker thread. The last part of everything collected (at most about
            the tail limit), with "\n" line endings. When the output was longer,
            the tail starts at a line boundary. */
    juce::String getTail() const;

    /** Worker thread. True when earlier text has been dropped from the tail. */
    bool isTailTruncated() const noexcept { return tailTruncated; }

    /** Worker thread. Bytes taken by addOutput since construction. */
    juce::int64 getTotalBytesReceived() const noexcept { return totalBytes; }

    /** Worker thread. True when the open (or last) log reached its head
            limit, so part of the output is left out of it. */
    bool isLogCut() const noexcept { return logCut; }

    /** Worker thread. Reads the started process until it has ended: every
            block goes through addOutput, and onLines gets the complete lines
            after each block (possibly none; the caller may use the call to mark
            activity). The exit is checked at least every poll interval, also
            while output keeps arriving. A process that closed its output but
            still runs is waited for. When shouldStop returns true the process
            tree is killed. Once the process has ended, what is left in the pipe
            is read for at most maxDrainMs, the process tree is ended (a
            grandchild that inherited the output cannot hold the job) and the
            rest of the output is split (finishOutput) and handed to onLines.
            Returns the exit code (128 + signal when killed; -1 when the process
            could not be waited for). The log stays open. */
    int readProcess (ChildProcessRunner& process,
                     const std::function<bool()>& shouldStop,
                     const std::function<void (const juce::StringArray& lines)>& onLines);

    /** Any thread. Stores the current time as last-activity time. */
    void markActivity() noexcept;

    /** Any thread. The last-activity time (juce::Time::currentTimeMillis),
            0 before any activity. */
    juce::int64 getLastActivityMs() const noexcept { return lastActivityMs.load(); }

private:
    void decode (const unsigned char* data, size_t numBytes, std::string& out);
    void flushIncompleteSequence (std::string& out);
    void takeDecoded (const std::string& text, bool fromProcess);
    void writeNormalised (const std::string& text);
    void writeLogBytes (const char* data, size_t numBytes);
    void writeLogCutAndTail();
    void addToTail (const char* data, size_t numBytes);
    void addToPending (const std::string& text);

    const size_t tailLimit;
    const juce::int64 logHeadLimit;

    // UTF-8 decoder state across reads: the bytes of an unfinished sequence.
    unsigned char partial[4] {};
    int partialLength = 0;
    int partialExpected = 0;

    bool pendingCarriageReturn = false; // a "\r" whose "\n" may follow in the next read
    std::string pending; // decoded text not yet split into lines
    bool droppingLongLine = false;

    std::string tail;
    bool tailTruncated = false;
    juce::int64 totalBytes = 0;

    std::unique_ptr<juce::FileOutputStream> logStream;
    bool logWriteFailed = false;
    bool logCut = false;
    juce::int64 logStreamBytes = 0; // bytes meant for the log since openLog
    juce::int64 logHeadBytes = 0; // of those, written before the cut
    char lastLogByte = '\n';

    std::atomic<juce::int64> lastActivityMs { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EngineOutputCollector)
};
} // namespace hrl
