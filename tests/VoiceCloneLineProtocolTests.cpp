/*
 * Feeds single lines of runner output to VoiceCloneLineProtocol and checks the action, progress,
 * status text and device fields of each outcome, plus the language-switch rewrite and the failure
 * text built from a log. Each call goes through interpret, which builds a fresh Context from the
 * starting progress and two English flags, so no state carries from one call to the next unless a
 * test passes a previous outcome's progress back in. Every failure case runs through
 * buildFailureText on the whole log and through a tracker fed line by line, and the two results
 * must match.
 */
#include "engine/VoiceCloneLineProtocol.h"

#include <gtest/gtest.h>

using hrl::VoiceCloneLineProtocol;
using Action = VoiceCloneLineProtocol::Action;

namespace
{
// Reads the bytes as UTF-8, so the escaped non-ASCII expectations compare as the same characters
// the protocol builds rather than as plain 8-bit characters.
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

// Both language flags default to English; passing false for either selects the German texts.
VoiceCloneLineProtocol::Context context (float progress, bool interfaceEnglish = true, bool jobEnglish = true)
{
    VoiceCloneLineProtocol::Context c;
    c.currentProgress = progress;
    c.interfaceEnglish = interfaceEnglish;
    c.jobEnglish = jobEnglish;
    return c;
}

// The line is converted as UTF-8 before interpretation.
VoiceCloneLineProtocol::Outcome interpret (const char* line, float progress, bool interfaceEnglish = true, bool jobEnglish = true)
{
    return VoiceCloneLineProtocol::interpretLine (utf8 (line), context (progress, interfaceEnglish, jobEnglish));
}
} // namespace

// Progress only moves upward. The second line asks for 10, but the outcome keeps the 0.40 passed
// in, while the status text still follows the newer message with its underscores turned into
// spaces.
TEST (VoiceCloneLineProtocol, ProgressNeverMovesBackwardsButShowsItsMessage)
{
    auto first = interpret ("PROGRESS|40|Loading_model", 0.02f);
    EXPECT_EQ (first.action, Action::setStatus);
    EXPECT_FLOAT_EQ (first.progress, 0.40f);
    EXPECT_EQ (first.statusText, "Loading model");

    auto second = interpret ("PROGRESS|10|Warming_up", first.progress);
    EXPECT_EQ (second.action, Action::setStatus);
    EXPECT_FLOAT_EQ (second.progress, 0.40f);
    EXPECT_EQ (second.statusText, "Warming up");
}

TEST (VoiceCloneLineProtocol, ProgressFieldsAndFallbacks)
{
    struct Case
    {
        const char* line;
        bool interfaceEnglish, jobEnglish;
        Action action;
        float progress;
        const char* text;
    };

    // Each row starts from progress 0. A line needs at least three fields to count. Surrounding
    // spaces are trimmed and fields after the third are ignored. The percentage is read from its
    // leading digits (" 12abc" gives 0.12) and clamped to 0..100, so 150 gives 1.0 and -3 gives
    // 0.0. An empty or blank message falls back to the generic text without an ellipsis, while a
    // message in the job language that differs from the interface language is replaced by the
    // generic text with one. The prefix is case-sensitive, and unknown prefixes give none.
    const Case cases[] = {
        { "PROGRESS|40", true, true, Action::none, 0.0f, "" },
        { "  PROGRESS|150|Done_now|extra  ", true, true, Action::setStatus, 1.0f, "Done now" },
        { "PROGRESS|-3|x", true, true, Action::setStatus, 0.0f, "x" },
        { "PROGRESS| 12abc|x", true, true, Action::setStatus, 0.12f, "x" },
        { "PROGRESS|40|", true, true, Action::setStatus, 0.40f, "Voice Clone processing" },
        { "PROGRESS|40|  ", false, false, Action::setStatus, 0.40f, "Voice Clone wird verarbeitet" },
        // The runner speaks the job language; the other interface language gets the generic text.
        { "PROGRESS|50|Rendering", false, true, Action::setStatus, 0.50f, "Voice Clone wird verarbeitet..." },
        { "PROGRESS|50|Berechnung", true, false, Action::setStatus, 0.50f, "Voice Clone processing..." },
        { "progress|50|lower_case", true, true, Action::none, 0.0f, "" },
        { "DEVICE|cuda|GPU 0", true, true, Action::none, 0.0f, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line);
        const auto outcome = interpret (c.line, 0.0f, c.interfaceEnglish, c.jobEnglish);
        EXPECT_EQ (outcome.action, c.action);
        // The other fields are only checked when the line produces something to show, so rows
        // expecting none skip them.
        if (c.action != Action::none)
        {
            EXPECT_FLOAT_EQ (outcome.progress, c.progress);
            EXPECT_EQ (outcome.statusText, utf8 (c.text));
        }
    }
}

// A device name is taken only from a line at exactly 25, and only when the message holds "cuda:"
// in either case with text after it. The name is what follows the colon, after underscores have
// become spaces. Unlike the heartbeat case, deviceNameOnlyIfEmpty is false here.
TEST (VoiceCloneLineProtocol, ProgressAt25NamesTheCudaDevice)
{
    auto named = interpret ("PROGRESS|25|CUDA: GPU 0", 0.1f);
    EXPECT_EQ (named.deviceName, "GPU 0");
    EXPECT_FALSE (named.deviceNameOnlyIfEmpty);
    EXPECT_EQ (named.statusText, "CUDA: GPU 0");
    EXPECT_FLOAT_EQ (named.progress, 0.25f);

    EXPECT_EQ (interpret ("PROGRESS|26|CUDA: GPU 0", 0.1f).deviceName, "");
    EXPECT_EQ (interpret ("PROGRESS|25|CUDA GPU 0", 0.1f).deviceName, "");
    EXPECT_EQ (interpret ("PROGRESS|25|cuda:", 0.1f).deviceName, "");
    EXPECT_EQ (interpret ("PROGRESS|25|Using_cuda:_RTX_4090", 0.1f).deviceName, "RTX 4090");
    // In the other language the message is replaced first, so no name is taken.
    EXPECT_EQ (interpret ("PROGRESS|25|CUDA: GPU 0", 0.1f, false, true).deviceName, "");
}

TEST (VoiceCloneLineProtocol, ChunkProgressAndTexts)
{
    struct Case
    {
        const char* line;
        bool english;
        float current;
        float progress;
        const char* text;
    };

    // The expected progress fits 0.24 + 0.54 × fraction. An active chunk counts only the chunks
    // before it: (3 - 1) / 10 gives 0.348. "complete" or "RESUME" counts the chunk itself: 3/10
    // gives 0.402, 10/10 gives 0.78, and an overshooting 30/10 stops at 0.80. A zero index and
    // total show as chunk 1/1 at 0.24, any other trailing word means active, and a current
    // progress of 0.5 above the computed value is kept.
    const Case cases[] = {
        { "CHUNK|3|10", true, 0.0f, 0.348f, "Voice Clone chunk 3/10 active" },
        { "CHUNK|3|10|complete", true, 0.0f, 0.402f, "Voice Clone chunk 3/10 complete" },
        { "CHUNK|3|10|RESUME", true, 0.0f, 0.402f, "Voice Clone chunk 3/10 complete" },
        { "CHUNK|3|10|other", true, 0.0f, 0.348f, "Voice Clone chunk 3/10 active" },
        { "CHUNK|0|0", true, 0.0f, 0.24f, "Voice Clone chunk 1/1 active" },
        { "CHUNK|10|10|complete", true, 0.0f, 0.78f, "Voice Clone chunk 10/10 complete" },
        { "CHUNK|30|10|complete", true, 0.0f, 0.80f, "Voice Clone chunk 30/10 complete" },
        { "CHUNK|3|10", true, 0.5f, 0.5f, "Voice Clone chunk 3/10 active" },
        { "CHUNK|3|10", false, 0.0f, 0.348f, "Voice-Clone-Abschnitt 3/10 aktiv" },
        { "CHUNK|3|10|complete", false, 0.0f, 0.402f, "Voice-Clone-Abschnitt 3/10 abgeschlossen" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line);
        const auto outcome = interpret (c.line, c.current, c.english, c.english);
        EXPECT_EQ (outcome.action, Action::setStatus);
        EXPECT_NEAR (outcome.progress, c.progress, 1.0e-6);
        EXPECT_EQ (outcome.statusText, c.text);
    }

    // Two fields are not enough for a chunk line.
    EXPECT_EQ (interpret ("CHUNK|3", 0.0f).action, Action::none);
}

TEST (VoiceCloneLineProtocol, HeartbeatTextsDeviceAndCreep)
{
    // Heartbeats have their own action. A device of "cuda" in either case selects the GPU/CUDA
    // wording and supplies a fallback device name with deviceNameOnlyIfEmpty set, the opposite of
    // the PROGRESS|25 name.
    auto cuda = interpret ("HEARTBEAT|cuda|42", 0.3f);
    EXPECT_EQ (cuda.action, Action::heartbeat);
    EXPECT_EQ (cuda.statusText, "Singer replacement is running on GPU/CUDA | active for 42 s");
    EXPECT_EQ (cuda.deviceName, "NVIDIA GPU");
    EXPECT_TRUE (cuda.deviceNameOnlyIfEmpty);
    EXPECT_EQ (cuda.heartbeatDevice, "cuda");
    EXPECT_EQ (cuda.heartbeatSeconds, 42);

    auto german = interpret ("HEARTBEAT|CUDA|42", 0.3f, false, false);
    EXPECT_EQ (german.statusText, utf8 ("S\xc3\xa4nger-Austausch l\xc3\xa4uft auf GPU/CUDA | aktiv seit 42 s"));

    // A missing device or seconds field gives the CPU wording, 0 s and no device name. Negative
    // seconds are clamped to 0, and any device other than cuda, such as mps, is worded as CPU.
    auto bare = interpret ("HEARTBEAT|", 0.3f);
    EXPECT_EQ (bare.statusText, "Singer replacement is running on CPU | active for 0 s");
    EXPECT_EQ (bare.deviceName, "");

    EXPECT_EQ (interpret ("HEARTBEAT|cpu|-5", 0.3f).heartbeatSeconds, 0);
    EXPECT_EQ (interpret ("HEARTBEAT|mps|7", 0.3f).statusText, "Singer replacement is running on CPU | active for 7 s");

    // Heartbeats alone creep from 0.02 in steps of 0.002 and stop at 0.795.
    float progress = 0.02f;
    // Starting at 0.02, reaching 0.795 takes (0.795 - 0.02) / 0.002 = 387.5 steps, the last one
    // short. The loop ends when a call leaves progress unchanged, and the bound of 1000 ends it
    // should it never settle.
    int steps = 0;
    for (; steps < 1000; ++steps)
    {
        const auto next = interpret ("HEARTBEAT|cuda|1", progress).progress;
        ASSERT_GE (next, progress);
        if (next == progress)
            break;
        EXPECT_NEAR (next - progress, juce::jmin (0.002f, 0.795f - progress), 1.0e-5);
        progress = next;
    }
    EXPECT_FLOAT_EQ (progress, 0.795f);
    EXPECT_NEAR (steps, 388, 1);

    // Never backwards from above the cap.
    EXPECT_FLOAT_EQ (interpret ("HEARTBEAT|cuda|1", 0.9f).progress, 0.9f);
}

TEST (VoiceCloneLineProtocol, OctaveSelectionInBothLanguages)
{
    struct Case
    {
        const char* line;
        bool english;
        int published;
        const char* text;
    };

    // Progress stays at the current 0.3 for every row. The published shift drops the fraction of
    // appliedOctaves and multiplies by 12, so -3.9 octaves publishes -36, while the text names
    // three octaves and quotes the reported semiToneShift of -48 unchanged. An empty object counts
    // as zero octaves, the wording follows singular or plural by count, and HT replaces st in
    // German.
    const Case cases[] = {
        { R"(VOICE_OCTAVE_SELECTION|{"appliedOctaves": -1, "semiToneShift": -12, "registerDeltaSemitones": -11.5})", true, -12, "Voice register: 1 octave lower (-12 st)" },
        { R"(VOICE_OCTAVE_SELECTION|{"appliedOctaves": -1, "semiToneShift": -12, "registerDeltaSemitones": -11.5})", false, -12, "Stimmlage: 1 Oktave tiefer (-12 HT)" },
        { R"(VOICE_OCTAVE_SELECTION|{"appliedOctaves": 2, "semiToneShift": 24})", true, 24, "Voice register: 2 octaves higher (24 st)" },
        { R"(VOICE_OCTAVE_SELECTION|{"appliedOctaves": 2, "semiToneShift": 24})", false, 24, "Stimmlage: 2 Oktaven h\xc3\xb6her (24 HT)" },
        { R"(VOICE_OCTAVE_SELECTION|{"appliedOctaves": 0, "semiToneShift": 0})", true, 0, "Voice register: original register (0 st)" },
        { R"(VOICE_OCTAVE_SELECTION|{"appliedOctaves": 0, "semiToneShift": 0})", false, 0, "Stimmlage: Originaltonlage (0 HT)" },
        { R"(VOICE_OCTAVE_SELECTION|{"appliedOctaves": -3.9, "semiToneShift": -48})", true, -36, "Voice register: 3 octaves lower (-48 st)" },
        { R"(VOICE_OCTAVE_SELECTION|{})", true, 0, "Voice register: original register (0 st)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line);
        const auto outcome = interpret (c.line, 0.3f, c.english, c.english);
        EXPECT_EQ (outcome.action, Action::setStatus);
        EXPECT_TRUE (outcome.hasOctaveSelection);
        EXPECT_EQ (outcome.appliedSemitoneShift, c.published);
        EXPECT_FLOAT_EQ (outcome.progress, 0.3f);
        EXPECT_EQ (outcome.statusText, utf8 (c.text));
    }

    // registerDeltaSemitones is passed through as given. A payload that is JSON but not an object,
    // or not JSON at all, gives none.
    EXPECT_DOUBLE_EQ (interpret (cases[0].line, 0.3f).registerDeltaSemitones, -11.5);
    EXPECT_EQ (interpret ("VOICE_OCTAVE_SELECTION|[1,2]", 0.3f).action, Action::none);
    EXPECT_EQ (interpret ("VOICE_OCTAVE_SELECTION|not json", 0.3f).action, Action::none);
}

TEST (VoiceCloneLineProtocol, CompatibilityWarningAndCrossRegisterMode)
{
    // Only a risk of high or extreme, compared without case, produces the warning, with the gap
    // shown to one decimal (13.26 becomes 13.3, 20 becomes 20.0). Medium risk and unparsable
    // payloads give none, and progress is not changed.
    auto high = interpret (R"(VOICE_REFERENCE_COMPATIBILITY|{"risk": "HIGH", "absoluteRegisterDeltaSemitones": 13.26})", 0.3f);
    EXPECT_EQ (high.action, Action::setStatus);
    EXPECT_FLOAT_EQ (high.progress, 0.3f);
    EXPECT_EQ (high.statusText, "Large voice-register gap: 13.3 semitones | cross-register quality mode");

    auto extremeGerman = interpret (R"(VOICE_REFERENCE_COMPATIBILITY|{"risk": "extreme", "absoluteRegisterDeltaSemitones": 20})", 0.3f, false, false);
    EXPECT_EQ (extremeGerman.statusText,
               utf8 ("Gro\xc3\x9f"
                     "er Stimmregister-Abstand: 20.0 Halbt\xc3\xb6ne | Cross-Register-Qualit\xc3\xa4tsmodus"));

    EXPECT_EQ (interpret (R"(VOICE_REFERENCE_COMPATIBILITY|{"risk": "medium", "absoluteRegisterDeltaSemitones": 13.26})", 0.3f).action, Action::none);
    EXPECT_EQ (interpret ("VOICE_REFERENCE_COMPATIBILITY|broken", 0.3f).action, Action::none);

    // CROSS_REGISTER_MODE ignores its payload, even an empty one, and shows a fixed message in the
    // interface language.
    EXPECT_EQ (interpret ("CROSS_REGISTER_MODE|whatever|x", 0.3f).statusText,
               "Cross-register quality mode active - conservative neural render");
    EXPECT_EQ (interpret ("CROSS_REGISTER_MODE|", 0.3f, false, false).statusText,
               utf8 ("Cross-Register-Qualit\xc3\xa4tsmodus aktiv - konservative neuronale Berechnung"));
}

// After the text come: whether it is a heartbeat, its device and seconds, whether the bridge is
// active, then the interface and job languages as English flags.
TEST (VoiceCloneLineProtocol, LanguageSwitchText)
{
    // A heartbeat text is rebuilt with the same seconds.
    EXPECT_EQ (VoiceCloneLineProtocol::textAfterLanguageSwitch ("x", true, "cuda", 42, true, false, true),
               utf8 ("S\xc3\xa4nger-Austausch l\xc3\xa4uft auf GPU/CUDA | aktiv seit 42 s"));
    EXPECT_EQ (VoiceCloneLineProtocol::textAfterLanguageSwitch ("x", true, "cpu", 7, true, true, false),
               "Singer replacement is running on CPU | active for 7 s");
    // A runner message in the job language gives way to the generic text.
    EXPECT_EQ (VoiceCloneLineProtocol::textAfterLanguageSwitch ("Loading model", false, {}, 0, true, false, true),
               "Voice Clone wird verarbeitet...");
    // Back to the job language, or an idle bridge: unchanged.
    EXPECT_EQ (VoiceCloneLineProtocol::textAfterLanguageSwitch ("Loading model", false, {}, 0, true, true, true), "Loading model");
    EXPECT_EQ (VoiceCloneLineProtocol::textAfterLanguageSwitch ("Voice Clone cancelled", false, {}, 0, false, false, true),
               "Voice Clone cancelled");
}

TEST (VoiceCloneLineProtocol, FailureTextRules)
{
    const juce::String longError = "DIRECT_SVC_ERROR: " + juce::String::repeatedString ("e", 700);
    const juce::String longPlain = juce::String::repeatedString ("p", 500);

    struct Case
    {
        juce::String log;
        int exitCode;
        juce::String expected;
    };

    // Carriage returns also end lines. The CRLF before the progress line is dropped, and in
    // "one\rtwo\rPROGRESS|3|x" the last non-protocol line is "two". Blank lines and every known
    // protocol prefix are skipped, and when nothing is left the exit-code message is used,
    // negative codes included.
    const Case cases[] = {
        // A tagged error line wins over later meaningful lines.
        { "start\nNEURAL_CLONE_ERROR: model crashed\nTraceback tail\nPROGRESS|50|x\n", 1, "Voice Clone failed (exit 1): NEURAL_CLONE_ERROR: model crashed" },
        // Of several tagged lines, the last one.
        { "DIRECT_SVC_ERROR: first\nDIRECT_SVC_ERROR: second\nplain\n", 3, "Voice Clone failed (exit 3): DIRECT_SVC_ERROR: second" },
        { "  " + longError + "  \n", 2, "Voice Clone failed (exit 2): " + longError.substring (0, 620) + "..." },
        // Otherwise the last line that is not a protocol line.
        { "meaningful\nPROGRESS|10|x\nCHUNK|1|2\nHEARTBEAT|cpu|1\nDEVICE|cuda\nVOICE_REFERENCE_COMPATIBILITY|{}\n"
          "VOICE_OCTAVE_SELECTION|{}\nCROSS_REGISTER_MODE|on\n   \n",
          0,
          "Voice Clone failed (exit 0): meaningful" },
        { longPlain + "\r\nPROGRESS|1|x", 4, "Voice Clone failed (exit 4): " + longPlain.substring (0, 420) + "..." },
        { "PROGRESS|10|x\nDEVICE|cpu\n", 0, "Voice Clone failed with exit code 0. See the Voice Clone log for details." },
        { "", -1, "Voice Clone failed with exit code -1. See the Voice Clone log for details." },
        { "one\rtwo\rPROGRESS|3|x", 5, "Voice Clone failed (exit 5): two" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.log.substring (0, 60).toStdString());
        EXPECT_EQ (VoiceCloneLineProtocol::buildFailureText (c.log, c.exitCode), c.expected);

        // The streaming form, fed lines cut at "\n" as the reader does, agrees.
        VoiceCloneLineProtocol tracker;
        // The stale tagged line must be forgotten by resetFailureTracking; otherwise the empty-log
        // case would report it instead of the generic text.
        tracker.noteOutputLine ("DIRECT_SVC_ERROR: from an earlier run");
        tracker.resetFailureTracking();
        // Splitting only at "\n" leaves the "\r" case as one noted line, so for the results to
        // agree the tracker must break it at carriage returns itself. trimEnd removes the "\r" of
        // a CRLF.
        for (const auto& line : juce::StringArray::fromTokens (c.log, "\n", ""))
            tracker.noteOutputLine (line.trimEnd());
        EXPECT_EQ (tracker.failureText (c.exitCode), c.expected);
    }
}
