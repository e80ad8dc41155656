/*
 * Holds every two-language caption, tooltip, status piece and message of the editor as constexpr
 * pairs of UTF-8 literals, grouped by where they appear. Callers choose one side with
 * EditorStatusLines::pick, which converts the chosen pointer with juce::String::fromUTF8. Some
 * pairs are whole texts; others are prefixes, middles and suffixes that code joins with numbers or
 * names, so their blanks and punctuation end up in the result. The arrays are indexed by position,
 * so their order must match the controls or enum values they serve.
 */
#pragma once

namespace hrl
{
/** One text of the window in both languages, as UTF-8 literals. */
struct TextPair
{
    // Points to a string literal, which has static storage duration, so a TextPair can be copied
    // and returned by value. Non-ASCII letters must be UTF-8, because pick decodes with fromUTF8.
    const char* german;
    // pick returns this side when its english flag is true.
    const char* english;
};

/** Every text of the editor that has a German and an English form, kept as
    data so that a language switch is one lookup and a translator reads one
    table. Texts that are the same in both languages appear twice on purpose:
    every caption goes through the same selection. Leading and trailing blanks
    belong to the texts; composite lines are joined from these pieces.
*/
struct EditorTexts
{
    // Painted texts
    static constexpr TextPair title { "HARLUNE", "HARLUNE" };
    // Both sides are in capitals. The German keeps the term "VOCAL EXTRACTION" and translates only
    // the rest.
    static constexpr TextPair tagline { "VOCAL EXTRACTION DIREKT IN DER DAW", "VOCAL EXTRACTION DIRECTLY IN YOUR DAW" };
    static constexpr TextPair subTagline { "Datei laden, KI-Engine starten, Vocals und Instrumental direkt exportieren", "Load a file, start the AI engine, export Vocals and Instrumental directly" };
    // Identical in both languages, but still a pair so that it goes through the same selection as
    // every caption.
    static constexpr TextPair sidebarTitle { "VST WORKFLOW", "VST WORKFLOW" };
    static constexpr TextPair sidebarPill { "Vocal Extraction", "Vocal Extraction" };
    static constexpr TextPair hintHeading { "KI-Engines und Plugin-Bridge", "AI engines and plug-in bridge" };
    static constexpr TextPair hintText { "Datei laden - die Analyse startet automatisch - und die erzeugten Stems direkt zurück in die DAW ziehen.", "Load a file, start vocal extraction and drag the generated stems directly back into the DAW." };
    static constexpr TextPair engineCardHeading { "Engine-Status", "Engine status" };
    static constexpr TextPair processingCardHeading { "Bearbeitungsstatus", "Processing status" };
    static constexpr TextPair midiCardHeading { "MIDI Extraction", "MIDI Extraction" };
    // The count 5 matches the five entries of midiCaptions and midiTooltips.
    static constexpr TextPair midiCardHint { "5 MIDI-Exporte · direkt in die DAW ziehen", "5 MIDI exports · drag directly into the DAW" };

    // Header, sidebar and analysis card
    static constexpr TextPair languageTooltip { "Deutsch / English", "Deutsch / English" };
    // The four percentages are written into the text. Changing the offered window sizes means
    // editing both sides here.
    static constexpr TextPair windowScaleTooltip { "Fenstergröße: 75, 100, 125 oder 150 %", "Window size: 75, 100, 125 or 150 %" };
    static constexpr TextPair windowScaleMenuTitle { "Fenstergröße", "Window size" };
    // The step number and the three blanks after it are part of each caption. Array order is step
    // order, 1 to 5.
    static constexpr TextPair steps[5] = {
        { "1   SONG LADEN", "1   LOAD SONG" },
        { "2   ANALYSE", "2   ANALYSIS" },
        { "3   VORSCHAU", "3   PREVIEW" },
        { "4   STIMME AUSTAUSCHEN", "4   VOICE CLONE" },
        { "5   MIDI EXTRACTION", "5   MIDI EXTRACTION" },
    };
    // This caption is quoted in capitals inside readyNoSong. A change here should be mirrored
    // there.
    static constexpr TextPair chooseFile { "DATEI AUSWÄHLEN", "CHOOSE FILE" };
    static constexpr TextPair openSource { "QUELLE ÖFFNEN", "OPEN SOURCE" };
    static constexpr TextPair clear { "LEEREN", "CLEAR" };
    static constexpr TextPair refreshEngine { "ENGINE NEU LADEN", "REFRESH ENGINE" };
    static constexpr TextPair cancelAnalysis { "ANALYSE ABBRECHEN", "CANCEL ANALYSIS" };
    // English on both sides.
    static constexpr TextPair songChooserTitle { "Load song for vocal extraction", "Load song for vocal extraction" };
    static constexpr TextPair referenceChooserTitle { "Referenz-Stimme auswählen", "Select reference voice" };
    // A single string, not a pair, because file patterns do not depend on the language. Entries
    // are separated by semicolons, the form juce::FileChooser accepts.
    static constexpr const char* chooserPattern = "*.wav;*.wave;*.mp3;*.flac;*.aif;*.aiff";
    // Three lines separated by \n. The format list on the last line covers the six extensions of
    // chooserPattern.
    static constexpr TextPair dropHint {
        "Ziehe eine Audiodatei hierher\n... oder klicke, um eine Datei auszuwählen\nAnalyse startet automatisch | MP3   WAV   FLAC   AIFF",
        "Drag an audio file here\n... or click to choose a file\nAnalysis starts automatically | MP3   WAV   FLAC   AIFF"
    };

    // Result and preview card
    static constexpr TextPair resultHeading { "ERGEBNIS & VORSCHAU", "RESULT & PREVIEW" };
    // playPreview and pausePreview are the two states of one preview caption.
    static constexpr TextPair playPreview { "VORSCHAU START", "PLAY PREVIEW" };
    static constexpr TextPair pausePreview { "VORSCHAU PAUSE", "PAUSE PREVIEW" };
    static constexpr TextPair stop { "STOPP", "STOP" };
    static constexpr TextPair vocals { "VOCALS", "VOCALS" };
    static constexpr TextPair instrumental { "INSTRUMENTAL", "INSTRUMENTAL" };
    // Only the German side differs; solo below is the same in both languages.
    static constexpr TextPair mute { "STUMM", "MUTE" };
    static constexpr TextPair solo { "SOLO", "SOLO" };
    static constexpr TextPair finishedVocals { "Fertige Vocals", "FINISHED VOCALS" };
    static constexpr TextPair finishedInstrumental { "Fertiges Instrumental", "FINISHED INSTRUMENTAL" };
    static constexpr TextPair voiceClone { "VOICE CLONE", "VOICE CLONE" };
    static constexpr TextPair referenceVoice { "Referenz-Stimme", "REFERENCE VOICE" };
    // consentMissing and referenceLoaded refer back to this confirmation.
    static constexpr TextPair consent { "Ich habe Rechte/Einwilligung für diese Referenz-Stimme", "I have rights/consent to use this voice reference" };
    static constexpr TextPair finishedVoiceClone { "Fertiger Stimm-Clone", "FINISHED VOICE CLONE" };
    // Heading for the register box whose entries are registerItems.
    static constexpr TextPair voiceRegister { "STIMMLAGE", "VOICE REGISTER" };

    // Voice-clone action button
    static constexpr TextPair cloneCancel { "VOICE CLONE ABBRECHEN", "CANCEL VOICE CLONE" };
    // Captions of one action button through the voice-clone stages: waiting for the analysis,
    // test, listening, approval and full song.
    static constexpr TextPair cloneAfterAnalysis { "NACH ANALYSE", "AFTER ANALYSIS" };
    // The 12-second length is written into many texts: these captions, testPlaying, testApproved,
    // registerTooltip and gateNotices. A different test length means changing all of them.
    static constexpr TextPair cloneStartTest { "12s TEST STARTEN", "START 12s TEST" };
    static constexpr TextPair clonePlayTest { "12s TEST ANHÖREN", "PLAY 12s TEST" };
    // testPlaying asks for at least 6 seconds of listening before this approval.
    static constexpr TextPair cloneApproveTest { "TEST AUSDRÜCKLICH BESTÄTIGEN", "EXPLICITLY APPROVE TEST" };
    static constexpr TextPair cloneStartFull { "VOLLSONG STARTEN", "START FULL SONG" };
    static constexpr TextPair clonePreviewNewVoice { "NEUE STIMME ANHOEREN", "PREVIEW NEW VOICE" };

    // MIDI card; the five file buttons in the order drums, bass, melody,
    // chords, complete
    static constexpr TextPair midiStart { "MIDI EXTRACTION START", "START MIDI EXTRACTION" };
    static constexpr TextPair midiCancel { "MIDI ABBRECHEN", "CANCEL MIDI" };
    // Index 2 reads MELODIE in German and VOCAL in English. Its tooltip shows that both name the
    // vocal melody file.
    static constexpr TextPair midiCaptions[5] = {
        { "DRUMS", "DRUMS" },
        { "BASS", "BASS" },
        { "MELODIE", "VOCAL" },
        { "AKKORDE", "CHORDS" },
        { "FULL MIDI", "FULL MIDI" },
    };
    // Same index order as midiCaptions, so tooltip i belongs to caption i.
    static constexpr TextPair midiTooltips[5] = {
        { "Drums-MIDI exportieren oder in die DAW ziehen", "Export or drag the drums MIDI into the DAW" },
        { "Bass-MIDI exportieren oder in die DAW ziehen", "Export or drag the bass MIDI into the DAW" },
        { "Melodie-MIDI exportieren oder in die DAW ziehen", "Export or drag the vocal melody MIDI into the DAW" },
        { "Akkord-MIDI exportieren oder in die DAW ziehen", "Export or drag the chords MIDI into the DAW" },
        { "Komplette MIDI-Datei exportieren oder in die DAW ziehen", "Export or drag the full MIDI file into the DAW" },
    };

    // Voice register: the eight items of the register box, ids 1 to 8
    static constexpr TextPair registerItems[8] = {
        { "Automatisch empfohlen", "Automatically recommended" },
        { "Originaltonlage", "Original register" },
        { "1 Oktave tiefer", "1 octave lower" },
        { "2 Oktaven tiefer", "2 octaves lower" },
        { "3 Oktaven tiefer", "3 octaves lower" },
        { "1 Oktave höher", "1 octave higher" },
        { "2 Oktaven höher", "2 octaves higher" },
        { "3 Oktaven höher", "3 octaves higher" },
    };
    // A register change requires a new 12-second test. gateNotices index 2 reports the same reset.
    static constexpr TextPair registerTooltip { "Ändert die F0-Tonhöhenvorgabe vor Seed-VC. Nach jeder Änderung ist ein neuer 12-Sekunden-Test nötig.", "Changes the F0 pitch conditioning before Seed-VC. Every change requires a new 12-second test." };
    // Same text as registerItems[1], kept as its own pair.
    static constexpr TextPair registerOriginal { "Originaltonlage", "Original register" };
    // Singular and plural carry blanks on both sides. A count, this piece and registerLower or
    // registerHigher join into the registerItems wording: 2 + " octaves " + "lower" gives "2
    // octaves lower", as in registerItems[3].
    static constexpr TextPair registerOctave { " Oktave ", " octave " };
    static constexpr TextPair registerOctaves { " Oktaven ", " octaves " };
    static constexpr TextPair registerLower { "tiefer", "lower" };
    static constexpr TextPair registerHigher { "höher", "higher" };
    // The range of 0 to ±3 octaves matches registerItems: the original register plus three steps
    // each way.
    static constexpr TextPair registerAutoUnresolved { "Auto analysiert beim 12s-Test und empfiehlt 0 bis ±3 Oktaven.", "Auto analyses the 12s test and recommends 0 to ±3 octaves." };
    static constexpr TextPair registerAutoPrefix { "AUTO: ", "AUTO: " };
    // Starts by closing a parenthesis with the semitone unit (HT in German, st in English), so the
    // piece before it must open one.
    static constexpr TextPair registerAutoMiddle { " HT) | Abstand ", " st) | gap " };
    static constexpr TextPair registerAutoUnit { " HT", " st" };
    // The closing parenthesis pairs with the " (" of registerBracket.
    static constexpr TextPair registerManualUnit { " HT)", " st)" };
    static constexpr TextPair registerBracket { " (", " (" };
    static constexpr TextPair registerChangedPrefix { "Stimmlage geändert: ", "Voice register changed: " };
    // Begins with a closing parenthesis, so the text before it must open one, as registerBracket
    // does.
    static constexpr TextPair registerChangedEnd { " Halbtöne). Neuer 12-Sekunden-Test erforderlich.", " semitones). A new 12-second test is required." };
    static constexpr TextPair registerAutomaticSelected { "Automatische Stimmlage gewählt. Beim nächsten 12-Sekunden-Test werden Original- und Zielstimme analysiert.", "Automatic register selected. The next 12-second test will analyse the performance and target voice." };

    // Update controls
    static constexpr TextPair updateChecking { "Updates werden geprüft...", "Checking updates..." };
    // Shown while updateView disables the button during a check.
    static constexpr TextPair updateButtonChecking { "PRÜFE...", "CHECKING..." };
    // The latest plug-in version string goes between this prefix and updatePluginSuffix.
    static constexpr TextPair updatePluginPrefix { "Update V", "Update V" };
    static constexpr TextPair updatePluginSuffix { " verfügbar", " available" };
    // updateView uses this only when the engine, and not the plug-in, has an update.
    static constexpr TextPair updateEngine { "AI-Engine-Update verfügbar", "AI engine update available" };
    static constexpr TextPair updateButtonDownload { "DOWNLOAD UPDATE", "DOWNLOAD UPDATE" };
    // With updateUpToDateSuffix, this wraps the installed version, giving "V" + version + " | up
    // to date".
    static constexpr TextPair updateUpToDatePrefix { "V", "V" };
    static constexpr TextPair updateUpToDateSuffix { " | aktuell", " | up to date" };
    // Shown both before the first check has finished and when the installed version is current.
    static constexpr TextPair updateButtonIdle { "UPDATE PRÜFEN", "CHECK UPDATE" };
    // Shown for any non-empty error text, without the error itself.
    static constexpr TextPair updateServerError { "Update-Server nicht erreichbar", "Update server unavailable" };
    static constexpr TextPair updateButtonRetry { "NOCHMAL PRÜFEN", "RETRY UPDATE" };
    static constexpr TextPair updatePending { "Update-Prüfung ausstehend", "Update check pending" };
    // Prepended to either update text when the status marks it important, such as "IMPORTANT | AI
    // engine update available".
    static constexpr TextPair updateImportantPrefix { "WICHTIG | ", "IMPORTANT | " };
    static constexpr TextPair updateCheckStarted { "Suche nach Plugin- und AI-Engine-Updates...", "Checking for plug-in and AI-engine updates..." };
    static constexpr TextPair updateDownloadOpened { "Update-Download geöffnet. DAW vor dem Installer schließen.", "Update download opened. Close the DAW before running the installer." };

    // Status pieces of the timer
    static constexpr TextPair hostPlaying { "LÄUFT", "PLAYING" };
    static constexpr TextPair hostStopped { "GESTOPPT", "STOPPED" };
    // Prefixes end in a blank so that a value can follow directly.
    static constexpr TextPair hostPrefix { "Host: ", "Host: " };
    static constexpr TextPair backendPrefix { "Backend: ", "Backend: " };
    static constexpr TextPair sourcePrefix { "QUELLE: ", "SOURCE: " };
    static constexpr TextPair noSource { "Noch keine Quelle geladen", "No source loaded yet" };
    // Shown when there is no source or the tempo result is idle.
    static constexpr TextPair tempoNone { "BPM: --", "BPM: --" };
    // Ends in an ellipsis character, a multi-byte UTF-8 sequence that fromUTF8 decodes.
    static constexpr TextPair tempoAnalysing { "BPM: Originaltrack wird analysiert …", "BPM: analysing original track …" };
    // Shown for every tempo state other than idle, analysing and detected.
    static constexpr TextPair tempoFailed { "BPM: nicht zuverlässig bestimmbar", "BPM: could not be determined reliably" };
    // With tempoConfidence and a qualifier: "BPM: " + "120.00" + " | confidence " + "90" + "% | "
    // + "high confidence".
    static constexpr TextPair tempoPrefix { "BPM: ", "BPM: " };
    // Starts with a blank because it follows the spread number directly.
    static constexpr TextPair tempoUnit { " BPM", " BPM" };
    static constexpr TextPair tempoVariable { "variabel ±", "variable ±" };
    // Used at confidence 0.82 or higher, medium from 0.62, low below that.
    static constexpr TextPair tempoHigh { "hohe Sicherheit", "high confidence" };
    static constexpr TextPair tempoMedium { "mittlere Sicherheit", "medium confidence" };
    static constexpr TextPair tempoLow { "niedrige Sicherheit", "low confidence" };
    static constexpr TextPair tempoConfidence { " | Sicherheit ", " | confidence " };
    // Begins the system line: "CPU " + cpu + "%" + " | RAM 9.4 GB/31.8 GB".
    static constexpr TextPair systemCpu { "CPU ", "CPU " };
    static constexpr TextPair systemSizeUnit { " GB", " GB" };
    // Replaces both the value and its unit of any unmeasured figure.
    static constexpr TextPair systemUnknown { "n/a", "n/a" };
    static constexpr TextPair systemRam { " | RAM ", " | RAM " };
    static constexpr TextPair systemGpu { " | GPU ", " | GPU " };
    static constexpr TextPair systemVram { " | VRAM ", " | VRAM " };
    // Follows the clone device name, and only when no GPU percent was measured.
    static constexpr TextPair systemCuda { " | CUDA aktiv", " | CUDA active" };
    // Shown when there are neither GPU figures nor a clone device name.
    static constexpr TextPair systemNoGpu { " | GPU nicht gemessen", " | GPU not measured" };
    // The German puts "vor" before the number while the English puts "ago" in engineOutputSuffix,
    // giving "engine output 4.3s ago".
    static constexpr TextPair engineOutputPrefix { " | Engine-Ausgabe vor ", " | engine output " };
    static constexpr TextPair engineOutputSuffix { "s", "s ago" };
    // Appended after more than 20 s without engine output.
    static constexpr TextPair longStep { " (langer AI-Rechenschritt)", " (long AI compute step)" };

    // Main status line
    static constexpr TextPair previewPlaying { "Vorschau wird über den Plugin-Ausgang abgespielt", "Preview is playing through the plug-in output" };
    static constexpr TextPair readyWithSong { "Song geladen - Analyse startet automatisch bei neuer Dateiauswahl", "Song loaded - analysis starts automatically when a new file is selected" };
    static constexpr TextPair readyNoSong { "Song in das Plugin ziehen oder DATEI AUSWÄHLEN klicken", "Drop a song into the plug-in or press CHOOSE FILE" };
    // Ends in " | " so that further status text can follow.
    static constexpr TextPair midiRunningPrefix { "MIDI-Extraktion läuft | ", "MIDI extraction running | " };

    // Result line
    static constexpr TextPair cloneReadyLine { "VOICE CLONE BEREIT | Vorschau oder Fertiger Stimm-Clone", "VOICE CLONE READY | preview or Finished Voice Clone" };
    static constexpr TextPair cloneTestLine { "VOICE-CLONE-TEST | 12-Sekunden-Testvorschau - keine Stem-Dauerprüfung", "VOICE CLONE TEST | 12-second test preview - stem duration check not applicable" };
    // With durationWarningMiddle and two formatTime values: "RESULT WARNING | stem duration 3:01
    // differs from source 3:00".
    static constexpr TextPair durationWarningPrefix { "ERGEBNISWARNUNG | Stem-Dauer ", "RESULT WARNING | stem duration " };
    static constexpr TextPair durationWarningMiddle { " weicht von Quelle ab ", " differs from source " };
    // With the preview length and resultsReadySuffix: "RESULTS READY | Vocals + Instrumental |
    // 3:25 | Preview or drag finished files into the DAW".
    static constexpr TextPair resultsReadyPrefix { "ERGEBNIS BEREIT | Vocals + Instrumental | ", "RESULTS READY | Vocals + Instrumental | " };
    static constexpr TextPair resultsReadySuffix { " | Vorschau oder fertige Dateien in die DAW ziehen", " | Preview or drag finished files into the DAW" };
    static constexpr TextPair extractionRunning { "Extraktion läuft - Stems werden danach automatisch geladen", "Extraction running - stems will load automatically when finished" };
    static constexpr TextPair resultsPreparing { "Ergebnisse erstellt - Stem-Vorschau wird vorbereitet", "Results created - preparing stem preview" };
    static constexpr TextPair noStems { "Noch keine extrahierten Stems", "No extracted stems yet" };

    // Voice-clone and MIDI status labels
    static constexpr TextPair referencePrefix { "REFERENZ: ", "REFERENCE: " };
    static constexpr TextPair referenceNone { "Noch keine Referenz-Stimme gewählt", "No reference voice selected" };
    static constexpr TextPair cloneBeforeAnalysis { "Nach der Analyse verfügbar", "Available after analysis" };
    static constexpr TextPair cloneRuntimeMissing { "Clone-Laufzeit prüfen/reparieren", "Check/repair Clone runtime" };
    // Followed by the rounded percent and "%". The separator is a middle dot, as in the other MIDI
    // labels.
    static constexpr TextPair midiAnalysisRunningPrefix { "MIDI-Analyse läuft · ", "MIDI analysis running · " };
    // The count 5 matches midiCaptions.
    static constexpr TextPair midiReady { "5 MIDI-Dateien bereit · in die DAW ziehen", "5 MIDI files ready · drag them into the DAW" };
    static constexpr TextPair midiFailed { "MIDI fehlgeschlagen · siehe Bearbeitungsstatus", "MIDI failed · see processing status" };
    // midiLine shows this when results exist and no MIDI job is busy, ready or failed; otherwise
    // it shows midiNotYet.
    static constexpr TextPair midiPossible { "Bereit · erzeugt Drums, Bass, Vocal Melody, Akkorde + Komplett", "Ready · creates drums, bass, vocal melody, chords + complete" };
    static constexpr TextPair midiNotYet { "Nach Vocal Extraction verfügbar", "Available after Vocal Extraction" };

    // Messages of the handlers
    static constexpr TextPair sourceChangeRefused { "Aktuelle Analyse oder Voice Clone zuerst abbrechen/beenden.", "Cancel or finish the current analysis/Voice Clone job before changing the source file." };
    // English on both sides. It ends in ": " so that an error text can follow, as do the other
    // "could not start" and "failed" messages here.
    static constexpr TextPair sourceLoadFailed { "Source could not be loaded: ", "Source could not be loaded: " };
    // Describes the behaviour of AnalysisWaveformComponent, whose waveform fills with colour as
    // engine progress rises.
    static constexpr TextPair analysisStarted { "Analyse automatisch gestartet. Die Wellenform wird mit dem echten Fortschritt von grau zu bunt.", "Analysis started automatically. The waveform changes from grey to colour with real engine progress." };
    static constexpr TextPair analysisStartFailed { "Automatische Analyse konnte nicht starten: ", "Automatic analysis could not start: " };
    static constexpr TextPair sourceCleared { "Quelldatei entfernt. Ziehe oder lade einen neuen Song.", "Source file cleared. Drop or load another song." };
    static constexpr TextPair cancellingAnalysis { "Analyse wird abgebrochen...", "Cancelling analysis..." };
    static constexpr TextPair extractionReused { "Fertige Stems dieses Songs wiederverwendet - keine neue Analyse nötig.", "Reused the finished stems of this song - no new analysis needed." };
    static constexpr TextPair restoringProject { "Gespeichertes Projekt wird wiederhergestellt...", "Restoring the saved project..." };
    static constexpr TextPair engineNotReady { "AI-Engine nicht einsatzbereit: ", "AI engine is not ready: " };
    static constexpr TextPair engineRechecked { "AI-Engine wurde neu geprüft.", "AI engine availability refreshed." };
    // English on both sides, like sourceLoadFailed.
    static constexpr TextPair previewFailed { "Preview could not start: ", "Preview could not start: " };
    static constexpr TextPair cancellingMidi { "MIDI-Extraktion wird abgebrochen...", "Cancelling MIDI extraction..." };
    static constexpr TextPair midiStarted { "MIDI-Extraktion gestartet.", "MIDI extraction started." };
    static constexpr TextPair midiStartFailed { "MIDI-Extraktion konnte nicht gestartet werden: ", "MIDI extraction could not start: " };
    static constexpr TextPair cloneAlreadyRunning { "Voice Clone läuft bereits. Vorgang zuerst beenden oder abbrechen.", "Voice Clone is already running. Finish or cancel it first." };
    static constexpr TextPair referenceWithoutAnalysis { "Zuerst einen Song analysieren. Voice Clone verwendet die extrahierten Vocals als Performance.", "Analyse a song first. Voice Clone uses the extracted vocals as the performance source." };
    static constexpr TextPair referenceLoaded { "Stimmvorlage geladen. Bitte Rechte/Einwilligung bestätigen und den 12-Sekunden-Test starten.", "Voice reference loaded. Confirm rights/consent and start the 12-second test." };
    static constexpr TextPair cancellingClone { "Voice Clone wird abgebrochen...", "Cancelling Voice Clone..." };
    static constexpr TextPair actionWithoutAnalysis { "Zuerst den Song analysieren.", "Analyse the song first." };
    static constexpr TextPair consentMissing { "Bitte zuerst bestätigen, dass Rechte/Einwilligung für die Referenz-Stimme vorliegen.", "Confirm that you have rights/consent to use the voice reference first." };
    static constexpr TextPair newVoicePreview { "Neue Stimme + Instrumental werden vorgehört.", "Previewing the new voice with the instrumental." };
    static constexpr TextPair newVoicePreviewFailed { "Neue Stimme konnte nicht vorgehört werden: ", "New voice preview failed: " };
    // The 6-second minimum and the explicit approval here match the cloneApproveTest caption.
    static constexpr TextPair testPlaying { "12-Sekunden-Test wird abgespielt. Bitte mindestens 6 Sekunden anhören und anschließend ausdrücklich bestätigen.", "Playing the 12-second test. Listen for at least 6 seconds, then explicitly approve it." };
    static constexpr TextPair testPreviewFailed { "Voice-Clone-Test konnte nicht abgespielt werden: ", "Voice Clone test preview failed: " };
    static constexpr TextPair testApproved { "12-Sekunden-Test ausdrücklich bestätigt. Der Vollsong kann jetzt gestartet werden.", "12-second test explicitly approved. The full-song render can now be started." };
    static constexpr TextPair autoRegisterUnresolved { "Die automatische Stimmlage wurde noch nicht durch den 12-Sekunden-Test festgelegt.", "The automatic voice register has not yet been resolved by the 12-second test." };
    static constexpr TextPair fullStarted { "Voice Clone für den kompletten Song gestartet.", "Full-song Voice Clone started." };
    static constexpr TextPair fullStartFailed { "Vollsong-Voice-Clone konnte nicht starten: ", "Full-song Voice Clone could not start: " };
    static constexpr TextPair testStarted { "12-Sekunden-Systemtest für die Stimmvorlage gestartet.", "12-second voice-reference system test started." };
    static constexpr TextPair testStartFailed { "12-Sekunden-Voice-Clone-Test konnte nicht starten: ", "12-second Voice Clone test could not start: " };

    // Why the voice-clone gate dropped the listen and approval, in the order
    // of VoiceCloneGate::Notice (the first, "none", is never shown)
    static constexpr TextPair gateNotices[4] = {
        { "", "" },
        { "Die Referenz-Stimme ist nicht mehr die getestete Datei. Anhören und Bestätigung wurden zurückgesetzt - bitte einen neuen 12-Sekunden-Test starten.",
          "The reference voice is no longer the tested file. Listening and approval were reset - start a new 12-second test." },
        { "Die Stimmlage ist nicht mehr die des 12-Sekunden-Tests. Anhören und Bestätigung wurden zurückgesetzt - bitte einen neuen 12-Sekunden-Test starten.",
          "The voice register is no longer the one of the 12-second test. Listening and approval were reset - start a new 12-second test." },
        { "Die 12-Sekunden-Testdatei wurde nach dem Test ersetzt oder entfernt. Anhören und Bestätigung wurden zurückgesetzt - bitte einen neuen 12-Sekunden-Test starten.",
          "The 12-second test file was replaced or removed after the test. Listening and approval were reset - start a new 12-second test." },
    };

    // Accessible names of controls whose caption does not say what they are
    static constexpr TextPair languageTitle { "Sprache: Deutsch / English", "Language: Deutsch / English" };
    // Same text as windowScaleMenuTitle, kept as its own pair.
    static constexpr TextPair windowScaleTitle { "Fenstergröße", "Window size" };
    // Accessible titles for controls whose caption does not say what they are.
    static constexpr TextPair positionTitle { "Vorschau-Position", "Preview position" };
    static constexpr TextPair vocalGainTitle { "Vocals-Pegel", "Vocals gain" };
    static constexpr TextPair instrumentalGainTitle { "Instrumental-Pegel", "Instrumental gain" };
    // The single mute and solo captions do not name a stem. These four titles add the stem so that
    // the two sets of controls can be told apart.
    static constexpr TextPair vocalMuteTitle { "Vocals stumm", "Mute vocals" };
    static constexpr TextPair vocalSoloTitle { "Vocals solo", "Solo vocals" };
    static constexpr TextPair instrumentalMuteTitle { "Instrumental stumm", "Mute instrumental" };
    static constexpr TextPair instrumentalSoloTitle { "Instrumental solo", "Solo instrumental" };
};
} // namespace hrl
