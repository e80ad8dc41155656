/*
 * Turns each line the voice-clone runner prints into an Outcome (an action, a progress value and a
 * status text in English or German) and remembers which line explains a failed run. interpretLine
 * checks the tags in a fixed order, returns at the first branch that matches, and gives
 * Action::none to untagged or malformed lines. Progress from a line is never lower than the
 * context's current progress, so it cannot move backwards. Only the failure tracking keeps state:
 * noteOutputLine updates the last error reason and the last meaningful reason line by line,
 * failureText reads them, and buildFailureText reaches the same text by scanning a whole log from
 * its end.
 */
#include "engine/VoiceCloneLineProtocol.h"

#include "engine/LineFields.h"

#include <cstdlib>

namespace hrl
{
namespace
{
    // Each tag ends in '|', so a line matches only when the separator follows the name. deviceTag
    // is used only by isProtocolLine, so DEVICE lines produce no action but still never count as a
    // failure reason.
    const char* const progressTag = "PROGRESS|";
    const char* const chunkTag = "CHUNK|";
    const char* const heartbeatTag = "HEARTBEAT|";
    const char* const octaveSelectionTag = "VOICE_OCTAVE_SELECTION|";
    const char* const compatibilityTag = "VOICE_REFERENCE_COMPATIBILITY|";
    const char* const crossRegisterTag = "CROSS_REGISTER_MODE|";
    const char* const deviceTag = "DEVICE|";

    // Characters kept of a failure reason before "..." is added; tagged error lines may keep more
    // than ordinary lines.
    constexpr int errorReasonLimit = 620;
    constexpr int meaningfulReasonLimit = 420;

    // The JSON object after the first '|', or a void var when the text is not
    // an object (the framework also counts arrays as objects, so the test is
    // for a dynamic object).
    juce::var parseObjectAfterTag (const juce::String& line)
    {
        // Parses only the text after the first '|'; a line whose payload is not valid JSON gives a
        // void var, which the callers turn into Action::none.
        const auto parsed = juce::JSON::parse (line.fromFirstOccurrenceOf ("|", false, false));
        return parsed.getDynamicObject() != nullptr ? parsed : juce::var();
    }

    juce::String cutReason (const juce::String& text, int limit)
    {
        // For a 700-character line and a limit of 620, the result is the first 620 characters plus
        // "...", 623 in all.
        if (text.length() > limit)
            return text.substring (0, limit) + "...";
        return text;
    }
} // namespace

//==============================================================================
int VoiceCloneLineProtocol::clampShift (int semitones) noexcept
{
    return juce::jlimit (-36, 36, semitones);
}

juce::String VoiceCloneLineProtocol::processingText (bool english)
{
    return english ? juce::String ("Voice Clone processing...")
                   : juce::String (juce::CharPointer_UTF8 ("Voice Clone wird verarbeitet..."));
}

juce::String VoiceCloneLineProtocol::deviceText (const juce::String& device, int seconds, bool english)
{
    // Every device other than "cuda" (any case), including an empty one, is labelled CPU.
    const juce::String label = device.equalsIgnoreCase ("cuda") ? "GPU/CUDA" : "CPU";
    if (english)
        return "Singer replacement is running on " + label + " | active for " + juce::String (seconds) + " s";
    return juce::String (juce::CharPointer_UTF8 ("S\xc3\xa4nger-Austausch l\xc3\xa4uft auf ")) + label
           + " | aktiv seit " + juce::String (seconds) + " s";
}

juce::String VoiceCloneLineProtocol::registerWords (int appliedOctaves, bool english)
{
    if (appliedOctaves == 0)
        return english ? "original register" : "Originaltonlage";

    // Widened so that the magnitude of INT_MIN stays exact.
    const auto magnitude = std::abs ((long long) appliedOctaves);
    juce::String words ((juce::int64) magnitude);
    if (english)
        words << (magnitude == 1 ? " octave" : " octaves") << (appliedOctaves < 0 ? " lower" : " higher");
    else
        words << (magnitude == 1 ? " Oktave" : " Oktaven")
              << (appliedOctaves < 0 ? juce::String (" tiefer") : juce::String (juce::CharPointer_UTF8 (" h\xc3\xb6her")));
    return words;
}

juce::String VoiceCloneLineProtocol::textAfterLanguageSwitch (const juce::String& currentText,
                                                              bool deviceFlag,
                                                              const juce::String& keptDevice,
                                                              int keptSeconds,
                                                              bool busy,
                                                              bool newEnglish,
                                                              bool jobEnglish)
{
    // A kept heartbeat device takes precedence: its text is rebuilt in the new language even when
    // no job is busy. Otherwise a busy job's runner text is replaced only when the new language
    // differs from the job's language.
    if (deviceFlag)
        return deviceText (keptDevice, keptSeconds, newEnglish);
    if (busy && newEnglish != jobEnglish)
        return processingText (newEnglish);
    return currentText;
}

//==============================================================================
VoiceCloneLineProtocol::Outcome VoiceCloneLineProtocol::interpretLine (const juce::String& rawLine,
                                                                       const Context& context)
{
    Outcome outcome;
    const auto line = rawLine.trim();
    if (line.isEmpty())
        return outcome;

    const bool english = context.interfaceEnglish;

    // For "PROGRESS|40|Loading_model", fields[0] is the tag, percent is 40 and the message becomes
    // "Loading model". Percent is limited to 0 .. 100.
    if (line.startsWith (progressTag))
    {
        const auto fields = LineFields::split (line, '|');
        if (fields.size() < 3)
            return outcome;

        const auto percent = juce::jlimit (0, 100, LineFields::leadingInteger (fields[1]));
        auto message = fields[2].trim().replaceCharacter ('_', ' ');

        // This replacement happens before the CUDA check, so a device name is taken from a
        // progress line only when the interface and job languages match.
        if (context.interfaceEnglish != context.jobEnglish)
            message = processingText (english);

        // At 25 percent, a message such as "Running on CUDA: card name" yields the device name
        // "card name", which is the text after the first ':'.
        if (percent == 25 && message.containsIgnoreCase ("CUDA") && message.containsChar (':'))
            outcome.deviceName = message.fromFirstOccurrenceOf (":", false, false).trim();

        if (message.isEmpty())
            message = english ? "Voice Clone processing" : "Voice Clone wird verarbeitet";

        outcome.action = Action::setStatus;
        // Example: percent 40 with current progress 0.55 keeps 0.55.
        outcome.progress = juce::jmax ((float) percent / 100.0f, context.currentProgress);
        outcome.statusText = message;
        return outcome;
    }

    if (line.startsWith (chunkTag))
    {
        const auto fields = LineFields::split (line, '|');
        if (fields.size() < 3)
            return outcome;

        // Both values are at least 1, which keeps the division below finite even for a malformed
        // or zero total.
        const auto chunk = juce::jmax (LineFields::leadingInteger (fields[1]), 1);
        const auto total = juce::jmax (LineFields::leadingInteger (fields[2]), 1);
        const bool finished = fields.size() >= 4
                              && (fields[3].equalsIgnoreCase ("complete") || fields[3].equalsIgnoreCase ("resume"));
        const auto done = finished ? chunk : chunk - 1;

        // Chunks fill the band 0.24 .. 0.80. Chunk 3 of 6 while active counts 2 done, giving 0.24
        // + 2 * 0.54 / 6 = 0.42. When it is marked complete it counts 3, giving 0.51.
        const float p = juce::jlimit (0.24f, 0.80f, 0.24f + (float) done * 0.54f / (float) total);

        juce::String text;
        if (english)
            text << "Voice Clone chunk " << chunk << "/" << total << (finished ? " complete" : " active");
        else
            text << "Voice-Clone-Abschnitt " << chunk << "/" << total << (finished ? " abgeschlossen" : " aktiv");

        outcome.action = Action::setStatus;
        outcome.progress = juce::jmax (p, context.currentProgress);
        outcome.statusText = text;
        return outcome;
    }

    if (line.startsWith (heartbeatTag))
    {
        const auto fields = LineFields::split (line, '|');
        // A heartbeat without a device field is treated as "cpu".
        const auto device = fields.size() >= 2 ? fields[1].trim() : juce::String ("cpu");

        if (device.equalsIgnoreCase ("cuda"))
        {
            outcome.deviceName = "NVIDIA GPU";
            // Only fills an empty name, so a more specific name taken from a progress line is not
            // overwritten by this generic one.
            outcome.deviceNameOnlyIfEmpty = true;
        }

        const auto seconds = fields.size() >= 3 ? juce::jmax (0, LineFields::leadingInteger (fields[2])) : 0;

        outcome.action = Action::heartbeat;
        // Each heartbeat adds 0.002 but stops at 0.795 and never falls below the current value.
        // From 0.50 it goes to 0.502; from 0.80 it stays at 0.80.
        outcome.progress = juce::jmax (context.currentProgress,
                                       juce::jmin (context.currentProgress + 0.002f, 0.795f));
        outcome.heartbeatDevice = device;
        outcome.heartbeatSeconds = seconds;
        outcome.statusText = deviceText (device, seconds, english);
        return outcome;
    }

    if (line.startsWith (octaveSelectionTag))
    {
        const auto object = parseObjectAfterTag (line);
        if (! object.isObject())
            return outcome;

        // Missing properties read as zero, so an empty object still counts as a selection, with 0
        // octaves and shift 0.
        const int applied = (int) object.getProperty ("appliedOctaves", 0);
        const int shift = (int) object.getProperty ("semiToneShift", 0);
        const double delta = (double) object.getProperty ("registerDeltaSemitones", 0.0);

        outcome.hasOctaveSelection = true;
        // The published shift is clamped, while the status text below prints the shift as
        // received.
        outcome.appliedSemitoneShift = clampShift (shift);
        outcome.registerDeltaSemitones = delta;

        if (english)
            outcome.statusText = "Voice register: " + registerWords (applied, true) + " (" + juce::String (shift) + " st)";
        else
            outcome.statusText = "Stimmlage: " + registerWords (applied, false) + " (" + juce::String (shift) + " HT)";

        outcome.action = Action::setStatus;
        outcome.progress = context.currentProgress;
        return outcome;
    }

    if (line.startsWith (compatibilityTag))
    {
        const auto object = parseObjectAfterTag (line);
        if (! object.isObject())
            return outcome;

        const auto risk = object.getProperty ("risk", juce::var()).toString();
        // Risk levels other than "high" or "extreme", including a missing one, leave the line as
        // log-only.
        if (! (risk.equalsIgnoreCase ("high") || risk.equalsIgnoreCase ("extreme")))
            return outcome;

        const double gap = (double) object.getProperty ("absoluteRegisterDeltaSemitones", 0.0);
        // The gap is shown with one decimal place, for example 7.5.
        const auto gapText = juce::String (gap, 1);

        if (english)
            outcome.statusText = "Large voice-register gap: " + gapText + " semitones | cross-register quality mode";
        else
            outcome.statusText = juce::String (juce::CharPointer_UTF8 ("Gro\xc3\x9f"
                                                                       "er Stimmregister-Abstand: "))
                                 + gapText
                                 + juce::String (juce::CharPointer_UTF8 (" Halbt\xc3\xb6ne | Cross-Register-Qualit\xc3\xa4tsmodus"));

        outcome.action = Action::setStatus;
        outcome.progress = context.currentProgress;
        return outcome;
    }

    if (line.startsWith (crossRegisterTag))
    {
        // The line's payload is not read; the tag alone sets the text.
        outcome.action = Action::setStatus;
        outcome.progress = context.currentProgress;
        outcome.statusText = english
                                 ? juce::String ("Cross-register quality mode active - conservative neural render")
                                 : juce::String (juce::CharPointer_UTF8 ("Cross-Register-Qualit\xc3\xa4tsmodus aktiv - konservative neuronale Berechnung"));
        return outcome;
    }

    // Untagged lines and DEVICE lines end here as Action::none.
    return outcome;
}

//==============================================================================
bool VoiceCloneLineProtocol::isErrorLine (const juce::String& trimmedLine)
{
    return trimmedLine.startsWith ("DIRECT_SVC_ERROR:") || trimmedLine.startsWith ("NEURAL_CLONE_ERROR:");
}

bool VoiceCloneLineProtocol::isProtocolLine (const juce::String& trimmedLine)
{
    // DEVICE lines also count as protocol lines here, so they are never used as a failure reason.
    for (auto* tag : { progressTag, chunkTag, heartbeatTag, deviceTag, compatibilityTag, octaveSelectionTag, crossRegisterTag })
        if (trimmedLine.startsWith (tag))
            return true;
    return false;
}

juce::String VoiceCloneLineProtocol::reasonFromErrorLine (const juce::String& trimmedLine)
{
    return cutReason (trimmedLine, errorReasonLimit);
}

juce::String VoiceCloneLineProtocol::reasonFromMeaningfulLine (const juce::String& trimmedLine)
{
    return cutReason (trimmedLine, meaningfulReasonLimit);
}

juce::String VoiceCloneLineProtocol::composeFailureText (const juce::String& reason, int exitCode)
{
    if (reason.isNotEmpty())
        return "Voice Clone failed (exit " + juce::String (exitCode) + "): " + reason;
    return "Voice Clone failed with exit code " + juce::String (exitCode) + ". See the Voice Clone log for details.";
}

juce::String VoiceCloneLineProtocol::buildFailureText (const juce::String& logText, int exitCode)
{
    juce::StringArray lines;
    lines.addLines (logText);

    // The first pass looks for the last tagged error line in the whole log. It wins even when
    // ordinary lines follow it, which the second pass would otherwise pick.
    for (int i = lines.size(); --i >= 0;)
    {
        const auto trimmed = lines[i].trim();
        if (isErrorLine (trimmed))
            return composeFailureText (reasonFromErrorLine (trimmed), exitCode);
    }

    for (int i = lines.size(); --i >= 0;)
    {
        const auto trimmed = lines[i].trim();
        if (trimmed.isNotEmpty() && ! isProtocolLine (trimmed))
            return composeFailureText (reasonFromMeaningfulLine (trimmed), exitCode);
    }

    // With no usable line at all, the text names only the exit code and points to the log.
    return composeFailureText ({}, exitCode);
}

void VoiceCloneLineProtocol::resetFailureTracking()
{
    lastErrorReason.clear();
    lastMeaningfulReason.clear();
}

void VoiceCloneLineProtocol::noteOutputLine (const juce::String& line)
{
    // The full log is later split at "\n", "\r\n" and "\r"; a line handed
    // over here was cut at "\n" only, so any "\r" inside still separates.
    if (! line.containsChar ('\r'))
    {
        noteSingleLine (line);
        return;
    }

    juce::StringArray parts;
    // addLines splits at "\r\n", "\r" and "\n", so each piece is noted as the full log would be
    // split.
    parts.addLines (line);
    for (const auto& part : parts)
        noteSingleLine (part);
}

void VoiceCloneLineProtocol::noteSingleLine (const juce::String& line)
{
    const auto trimmed = line.trim();
    if (trimmed.isEmpty())
        return;
    // Error lines replace only the error reason and ordinary lines only the meaningful reason;
    // protocol lines change neither. After "NEURAL_CLONE_ERROR: x" followed by "Traceback", the
    // error reason is still x.
    if (isErrorLine (trimmed))
        lastErrorReason = reasonFromErrorLine (trimmed);
    else if (! isProtocolLine (trimmed))
        lastMeaningfulReason = reasonFromMeaningfulLine (trimmed);
}

juce::String VoiceCloneLineProtocol::failureText (int exitCode) const
{
    // A noted error line takes precedence over any later meaningful line, matching the two passes
    // of buildFailureText.
    if (lastErrorReason.isNotEmpty())
        return composeFailureText (lastErrorReason, exitCode);
    return composeFailureText (lastMeaningfulReason, exitCode);
}
} // namespace hrl
