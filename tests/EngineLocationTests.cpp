/*
 * Tests for the engine locator: how it cleans install-location text, finds the desktop
 * installation root, and checks an engine folder and its manifest. Each test builds a
 * SystemEnvironment with fixed variables, often adds a stubbed registry reader through
 * FakeRegistry and sometimes a stubbed expansion function, then runs the static lookups or
 * locateEngine against files made in a temporary folder. The search order covered is the
 * engine-root variable, then the desktop-root variable, the 64-bit and 32-bit registry views, the
 * Program Files candidates and finally the default folder. After locateEngine runs, the tests read
 * its getters and buildDescription.
 */
#include <gtest/gtest.h>

#include "engine/EngineLocation.h"
#include "platform/PlatformPaths.h"

namespace
{
using hrl::EngineLocation;
using hrl::ExpansionResult;
using hrl::RegistryValue;
using hrl::SystemEnvironment;

// The locator's message is compared word for word, so any change to its wording must be copied
// here.
const juce::String folderMissingText = "AI engine folder was not found. Install the Harlune Plugin Engine, install the desktop application, or set HRL_ENGINE_ROOT.";
// Expected when the manifest cannot be parsed, is not an object, lacks components, or has a blank
// runtime.
const juce::String runtimeMissingText = "Engine manifest does not contain components.vocalExtractionRuntime.";

/** A fresh folder under the system temp folder, removed afterwards. */
struct TempFolder
{
    // getNonexistentChildFile only picks an unused name, so the folder does not exist until the
    // constructor creates it. The false argument appends any number without brackets.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("hrl-engine-location", "", false);

    TempFolder() { folder.createDirectory(); }
    // Removing the whole tree gives each loop iteration that declares its own TempFolder a clean
    // engine layout.
    ~TempFolder() { folder.deleteRecursively(); }
};

// Creates missing parent folders first, so callers can name deep paths. The ASSERT_TRUE returns
// only from this helper, but the test is still marked as failed.
void touch (const juce::File& file, const juce::String& content = "x")
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithText (content));
}

/** A desktop installation: the folder with the desktop executable in it. */
juce::File makeDesktopRoot (const juce::File& folder)
{
    // A folder counts as a desktop root when this executable is in it; the Program Files test
    // deletes the executable to show the opposite.
    touch (folder.getChildFile (hrl::PlatformPaths::desktopExecutableName()));
    return folder;
}

// Selects where makeEngine puts the checkpoint: nowhere, under vocal_models/<modelId>/, or
// directly in vocal_models as the fallback.
enum class Checkpoint
{
    none,
    modelFolder,
    fallback
};

/** A complete engine whose manifest names runtime "cuda12" and the given
        model; pieces can then be removed by the test. */
void makeEngine (const juce::File& root, const juce::String& manifest, const juce::String& modelId, Checkpoint checkpoint)
{
    // The manifest text is written as given. The runtime folder below is always cuda12 whatever
    // the manifest says, so a test that uses another runtime must create that interpreter itself.
    touch (root.getChildFile ("engine_manifest.json"), manifest);
    touch (hrl::PlatformPaths::venvPython (root.getChildFile ("runtimes/vocal-extraction-cuda12/venv")));
    touch (root.getChildFile ("extract_vocals_roformer.py"));

    if (checkpoint == Checkpoint::modelFolder)
        touch (root.getChildFile ("vocal_models").getChildFile (modelId).getChildFile ("vocals_mel_band_roformer.ckpt"));
    else if (checkpoint == Checkpoint::fallback)
        touch (root.getChildFile ("vocal_models/vocals_mel_band_roformer.ckpt"));
}

// The version and runtime are padded with spaces, and the tests expect "2.4.1" and "cuda12", which
// shows that the values are trimmed.
const juce::String standardManifest = R"({ "engineVersion": " 2.4.1 ", "components": { "vocalExtractionRuntime": " cuda12 ", "vocalExtractionModel": "melband-large" } })";

/** Turns a native path into the form a Windows registry entry would hold. */
juce::String windowsStyle (const juce::File& folder)
{
    // On a host whose paths already use backslashes this changes nothing; on a '/' host it turns
    // /tmp/x into \tmp\x.
    return folder.getFullPathName().replaceCharacter ('/', '\\');
}

/** A registry with optional entries in each view, counting its reads. */
struct FakeRegistry
{
    // Keyed by the view64 flag the locator passes: true for the 64-bit view, false for the 32-bit
    // view. A view with no entry yields a default-constructed RegistryValue.
    std::map<bool, RegistryValue> views;
    // Shared so that the lambda installed in the environment and this struct count the same reads;
    // a test can check *reads after install.
    std::shared_ptr<int> reads = std::make_shared<int> (0);

    void install (SystemEnvironment& environment) const
    {
        // The lambda keeps its own copies, so it still works after this FakeRegistry is destroyed;
        // environmentWith returns its environment after the registry that installed it has gone
        // out of scope.
        auto entries = views;
        auto counter = reads;
        environment.readRegistry = [entries, counter] (bool view64, const juce::String& key, const juce::String& valueName)
        {
            ++*counter;
            // Every read must ask for this key and value name; any other request fails the test
            // while still returning an answer.
            EXPECT_EQ (key, "SOFTWARE\\Harlune");
            EXPECT_EQ (valueName, "InstallLocation");
            const auto found = entries.find (view64);
            return found != entries.end() ? found->second : RegistryValue();
        };
    }
};

// Builds a found entry. The expandable flag marks text whose %NAME% references the locator should
// expand.
RegistryValue registryText (const juce::String& text, bool expandable = false)
{
    RegistryValue value;
    value.found = true;
    value.isExpandable = expandable;
    value.text = text;
    return value;
}
} // namespace

TEST (EngineLocationNormalise, AppliesTheInstallLocationRules)
{
    // Each case gives the raw text, the separator of the target platform and the result, so both
    // separator styles are checked on any host.
    struct Case
    {
        const char* input;
        juce::juce_wchar separator;
        const char* expected;
    };

    // Traced for the first case: trim the spaces, drop the surrounding double quotes, turn '/'
    // into '\\', drop the trailing separator, giving C:\Program Files\... with no final slash.
    const Case cases[] = {
        { "  \"C:/Program Files/Harlune/\"  ", '\\', "C:\\Program Files\\Harlune" },
        { "'D:\\Apps\\Harlune\\\\'", '\\', "D:\\Apps\\Harlune" },
        { "\"C:\\Harlune'", '\\', "C:\\Harlune" }, // either quote closes
        { "\"C:\\Harlune", '\\', "C:\\Harlune" }, // opening quote alone
        { "C:\\Harlune\"", '\\', "C:\\Harlune\"" }, // a closing quote alone stays
        { "C:\\Harlune\\/\\//", '\\', "C:\\Harlune" }, // every trailing slash goes
        { "C:/a/b", '\\', "C:\\a\\b" },
        { "   ", '\\', "" },
        { "\"\"", '\\', "" },
        { " '\\opt\\Harlune\\' ", '/', "/opt/Harlune" }, // the same rules on a '/' platform
    };

    // Streaming the input into the failure message shows which row failed.
    for (const auto& c : cases)
        EXPECT_EQ (EngineLocation::normaliseInstallLocation (c.input, c.separator), juce::String (c.expected)) << c.input;
}

TEST (EngineLocationDesktopRoot, DesktopRootVariableWinsWithoutAnyCheck)
{
    // The value has spaces on both sides and names a folder that does not exist. It is trimmed and
    // returned as it stands, and the registry is never read.
    auto environment = SystemEnvironment::withVariables ({ { "HRL_DESKTOP_ROOT", "  /no/such/desktop  " } });
    FakeRegistry registry;
    registry.install (environment);

    EXPECT_EQ (EngineLocation::findDesktopInstallRoot (environment), juce::File ("/no/such/desktop"));
    EXPECT_EQ (*registry.reads, 0);

    EngineLocation location;
    juce::String error;
    // locateEngine appends "engine" to the desktop root, keeps that path even though the lookup
    // fails, and reports the missing-folder text.
    EXPECT_FALSE (location.locateEngine (environment, error));
    EXPECT_EQ (location.getEngineRoot(), juce::File ("/no/such/desktop/engine"));
    EXPECT_EQ (error, folderMissingText);
}

// The locator tries the 64-bit view, then the 32-bit view, then the Program Files candidates. A
// registry value is used only if the cleaned path is a valid desktop root.
TEST (EngineLocationDesktopRoot, RegistryViewsQuotesAndSlashes)
{
    TempFolder temp;
    const auto desktop64 = makeDesktopRoot (temp.folder.getChildFile ("desktop64"));
    const auto desktop32 = makeDesktopRoot (temp.folder.getChildFile ("desktop32"));
    // An existing folder without the executable, so it is rejected by the executable check rather
    // than by being missing.
    const auto notDesktop = temp.folder.getChildFile ("empty");
    notDesktop.createDirectory();
    // Used through the ProgramFiles variable, so the last-resort candidate is pf/... inside the
    // temporary folder.
    const auto programFiles = temp.folder.getChildFile ("pf");
    const auto candidate = makeDesktopRoot (programFiles.getChildFile ("Harlune"));

    // Quoted, Windows separators, trailing slash: normalised before the check.
    const auto messy = [] (const juce::File& f)
    { return "  \"" + windowsStyle (f) + "\\\"  "; };

    struct Case
    {
        const char* name;
        std::map<bool, RegistryValue> views;
        juce::File expected;
    };

    // Case 5 rejects its only entry and case 6 has no entries; both end at the Program Files
    // candidate. Case 3 uses single quotes and a trailing '/'.
    const Case cases[] = {
        { "both valid: 64-bit wins", { { true, registryText (messy (desktop64)) }, { false, registryText (messy (desktop32)) } }, desktop64 },
        { "64-bit invalid falls through", { { true, registryText (messy (notDesktop)) }, { false, registryText (messy (desktop32)) } }, desktop32 },
        { "64-bit missing", { { false, registryText ("'" + desktop32.getFullPathName() + "/'") } }, desktop32 },
        { "64-bit blank", { { true, registryText ("   ") }, { false, registryText (messy (desktop32)) } }, desktop32 },
        { "neither valid: program files", { { true, registryText (messy (notDesktop)) } }, candidate },
        { "no registry: program files", {}, candidate },
    };

    for (const auto& c : cases)
    {
        auto environment = SystemEnvironment::withVariables ({ { "ProgramFiles", programFiles.getFullPathName() } });
        // Aggregate initialisation fills only views; every case gets a fresh read counter.
        FakeRegistry registry { c.views };
        registry.install (environment);
        EXPECT_EQ (EngineLocation::findDesktopInstallRoot (environment), c.expected) << c.name;
    }
}

TEST (EngineLocationDesktopRoot, ExpandableRegistryValues)
{
    TempFolder temp;
    const auto desktop = makeDesktopRoot (temp.folder.getChildFile ("Apps").getChildFile ("Harlune"));
    const auto appsWindowsStyle = windowsStyle (temp.folder.getChildFile ("Apps"));
    const auto fallback = temp.folder.getChildFile ("pf");
    makeDesktopRoot (fallback.getChildFile ("Harlune"));

    // Builds an environment whose only registry entry is in the 64-bit view, with HRL_TEST_APPS
    // holding the Apps folder in backslash form and ProgramFiles pointing at the fallback.
    auto environmentWith = [&] (const RegistryValue& value)
    {
        auto environment = SystemEnvironment::withVariables ({ { "HRL_TEST_APPS", appsWindowsStyle }, { "ProgramFiles", fallback.getFullPathName() } });
        FakeRegistry registry { { { true, value } } };
        registry.install (environment);
        return environment;
    };

    // An expandable location is expanded and normalised again before the check.
    EXPECT_EQ (EngineLocation::findDesktopInstallRoot (environmentWith (registryText ("\"%HRL_TEST_APPS%\\Harlune\\\"", true))), desktop);

    // The same text as a plain string is not expanded, so it is no desktop root.
    EXPECT_EQ (EngineLocation::findDesktopInstallRoot (environmentWith (registryText ("%HRL_TEST_APPS%\\Harlune", false))),
               fallback.getChildFile ("Harlune"));

    // The expanded text is normalised again: quotes and trailing slashes from
    // the expansion go too.
    {
        // Here the expansion itself returns quotes, spaces and mixed trailing slashes, so the
        // expanded result must be cleaned a second time.
        auto environment = environmentWith (registryText ("%WHATEVER%", true));
        environment.expand = [&] (const juce::String& text)
        {
            EXPECT_EQ (text, "%WHATEVER%");
            ExpansionResult result;
            result.ok = true;
            result.text = " '" + windowsStyle (desktop) + "\\/' ";
            // The reported length counts a terminating null as well, so it is the text length plus
            // one.
            result.lengthIncludingTerminator = result.text.length() + 1;
            return result;
        };
        EXPECT_EQ (EngineLocation::findDesktopInstallRoot (environment), desktop);
    }

    // The reported length decides: 1..32,767 uses the expansion, anything else
    // (0, a result that filled or overflowed the buffer, a failed call) keeps
    // the unexpanded text, which here is no desktop root.
    struct LengthCase
    {
        bool ok;
        int length;
        bool expanded;
    };

    // The returned text is always the real desktop path, so only ok and the length decide. 1 and
    // 32,767 are accepted; 0, 32,768, 40,000 and a failed call fall back to the unexpanded text.
    for (const auto& c : { LengthCase { true, 1, true }, LengthCase { true, 32767, true }, LengthCase { true, 0, false }, LengthCase { true, 32768, false }, LengthCase { true, 40000, false }, LengthCase { false, 10, false } })
    {
        auto environment = environmentWith (registryText ("%WHATEVER%", true));
        environment.expand = [&] (const juce::String&)
        {
            ExpansionResult result;
            result.ok = c.ok;
            result.text = desktop.getFullPathName();
            result.lengthIncludingTerminator = c.length;
            return result;
        };
        // When the expansion is rejected, "%WHATEVER%" is no desktop root and the Program Files
        // fallback is returned instead.
        EXPECT_EQ (EngineLocation::findDesktopInstallRoot (environment), c.expanded ? desktop : fallback.getChildFile ("Harlune"))
            << "length " << c.length << " ok " << c.ok;
    }
}

TEST (EngineLocationDesktopRoot, ProgramFilesCandidatesAreDeduplicatedAndEndWithTheDefault)
{
    TempFolder temp;
    const auto shared = temp.folder.getChildFile ("Program Files");
    const auto x86 = temp.folder.getChildFile ("Program Files (x86)");
    const auto defaultCandidate = juce::File (hrl::PlatformPaths::defaultProgramFilesBase()).getChildFile ("Harlune");

    // ProgramFiles is the same folder as ProgramW6432 but with a leading space and a trailing
    // slash. Once cleaned it matches and is dropped, which leaves three candidates.
    const auto environment = SystemEnvironment::withVariables ({ { "ProgramW6432", shared.getFullPathName() },
                                                                 { "ProgramFiles", " " + shared.getFullPathName() + "/ " },
                                                                 { "ProgramFiles(x86)", x86.getFullPathName() } });
    const auto candidates = EngineLocation::getProgramFilesCandidates (environment);

    // ASSERT stops the test here so the index reads below never go out of range.
    ASSERT_EQ (candidates.size(), 3);
    EXPECT_EQ (candidates[0], shared.getChildFile ("Harlune"));
    EXPECT_EQ (candidates[1], x86.getChildFile ("Harlune"));
    EXPECT_EQ (candidates[2], defaultCandidate);

    // The first valid candidate in list order is taken.
    makeDesktopRoot (x86.getChildFile ("Harlune"));
    EXPECT_EQ (EngineLocation::findDesktopInstallRoot (environment), x86.getChildFile ("Harlune"));
    makeDesktopRoot (shared.getChildFile ("Harlune"));
    EXPECT_EQ (EngineLocation::findDesktopInstallRoot (environment), shared.getChildFile ("Harlune"));

    // A folder without the executable is no desktop root.
    shared.getChildFile ("Harlune").getChildFile (hrl::PlatformPaths::desktopExecutableName()).deleteFile();
    EXPECT_EQ (EngineLocation::findDesktopInstallRoot (environment), x86.getChildFile ("Harlune"));
}

TEST (EngineLocationDesktopRoot, NothingInstalledGivesTheDefaultProgramFilesFolder)
{
    // This test reads the real file system: the default Program Files folder of this host.
    const auto defaultRoot = juce::File (hrl::PlatformPaths::defaultProgramFilesBase()).getChildFile ("Harlune");

    // Skipped when the host has an installation or an engine folder there, because that would
    // change the result.
    if (EngineLocation::isValidDesktopRoot (defaultRoot) || defaultRoot.getChildFile ("engine").exists())
        GTEST_SKIP() << "a desktop installation exists on this machine";

    // A default-constructed environment, with no variables set in the test, is expected to resolve
    // to the default folder.
    const SystemEnvironment environment;
    EXPECT_EQ (EngineLocation::findDesktopInstallRoot (environment), defaultRoot);

    EngineLocation location;
    juce::String error;
    EXPECT_FALSE (location.locateEngine (environment, error));
    EXPECT_EQ (location.getEngineRoot(), defaultRoot.getChildFile ("engine"));
    EXPECT_EQ (error, folderMissingText);
    // The engine root's parent has no desktop executable, so the origin is labelled as the
    // plugin's standalone engine.
    EXPECT_EQ (EngineLocation::getOriginLabel (location.getEngineRoot()), "Plugin standalone engine");
    // With false the description ignores the located fields and gives the fixed text.
    EXPECT_EQ (location.buildDescription (false), "No compatible external engine found");
}

// A set engine-root variable is used as the engine root directly; the desktop variable is then
// never consulted.
TEST (EngineLocationLocate, EngineRootVariableSkipsTheDesktopSearch)
{
    TempFolder temp;
    const auto desktop = makeDesktopRoot (temp.folder.getChildFile ("desktop"));
    makeEngine (desktop.getChildFile ("engine"), standardManifest, "melband-large", Checkpoint::modelFolder);

    EngineLocation location;
    juce::String error;

    // A missing engine root fails even though the desktop installation is complete.
    const auto missing = temp.folder.getChildFile ("missing-engine");
    // The complete desktop engine is not used as a fallback; the missing root is kept and
    // reported.
    EXPECT_FALSE (location.locateEngine (SystemEnvironment::withVariables ({ { "HRL_ENGINE_ROOT", missing.getFullPathName() }, { "HRL_DESKTOP_ROOT", desktop.getFullPathName() } }), error));
    EXPECT_EQ (error, folderMissingText);
    EXPECT_EQ (location.getEngineRoot(), missing);

    // A blank value counts as unset.
    EXPECT_TRUE (location.locateEngine (SystemEnvironment::withVariables ({ { "HRL_ENGINE_ROOT", "  " }, { "HRL_DESKTOP_ROOT", desktop.getFullPathName() } }), error)) << error;
    EXPECT_EQ (location.getEngineRoot(), desktop.getChildFile ("engine"));
}

TEST (EngineLocationLocate, CompleteEngineFillsEveryField)
{
    TempFolder temp;
    const auto root = temp.folder.getChildFile ("engine");
    makeEngine (root, standardManifest, "melband-large", Checkpoint::modelFolder);

    EngineLocation location;
    // The error is preset so that the test can show success clears it.
    juce::String error = "stale";
    ASSERT_TRUE (location.locateEngine (SystemEnvironment::withVariables ({ { "HRL_ENGINE_ROOT", root.getFullPathName() } }), error));
    EXPECT_TRUE (error.isEmpty());

    EXPECT_EQ (location.getEngineRoot(), root);
    EXPECT_EQ (location.getPythonExecutable(), hrl::PlatformPaths::venvPython (root.getChildFile ("runtimes/vocal-extraction-cuda12/venv")));
    EXPECT_EQ (location.getExtractionScript(), root.getChildFile ("extract_vocals_roformer.py"));
    EXPECT_EQ (location.getEngineVersion(), "2.4.1");
    EXPECT_EQ (location.getVocalRuntime(), "cuda12");
    EXPECT_EQ (location.getModelId(), "melband-large");
    // The format is the origin label, version, runtime and model, then two fixed parts, all joined
    // by " | ".
    EXPECT_EQ (location.buildDescription (true), "Plugin standalone engine 2.4.1 | vocal runtime cuda12 | model melband-large | external process | hrl.plugin-engine/1");
    EXPECT_EQ (location.buildDescription (false), "No compatible external engine found");

    // The desktop executable beside the engine root makes it the shared engine.
    makeDesktopRoot (temp.folder);
    EXPECT_EQ (location.buildDescription (true), "Desktop/shared engine 2.4.1 | vocal runtime cuda12 | model melband-large | external process | hrl.plugin-engine/1");
}

TEST (EngineLocationLocate, ManifestRulesAndMissingPieces)
{
    // An empty version and a whitespace-only model; the model is expected to fall back to
    // melband-roformer-v1.
    const juce::String noModel = R"({ "engineVersion": "", "components": { "vocalExtractionRuntime": "cuda12", "vocalExtractionModel": "   " } })";

    struct Case
    {
        const char* name;
        juce::String manifest; // empty: no manifest file at all
        Checkpoint checkpoint;
        const char* removeRelative; // a piece removed after building the engine
        bool ok;
        juce::String expectedError; // "{root}/" stands for the engine root's path; the rest of the text is the file's path in it
        juce::String expectedVersion;
        juce::String expectedModel;
    };

    // The interpreter's path inside a venv differs by platform, so the expected message is built
    // from the helper.
    const juce::String python = hrl::PlatformPaths::venvPythonRelativePath();

    // Traced: in "components not an object" the version "1" is still read before the runtime check
    // fails. In "fallback checkpoint accepted" the model folder has no checkpoint but
    // vocal_models/ does. In "non-text values" the number 3 becomes "3".
    const Case cases[] = {
        { "no manifest", {}, Checkpoint::modelFolder, "engine_manifest.json", false, "Engine manifest is missing: {root}/engine_manifest.json", {}, {} },
        { "invalid JSON", "{ not json", Checkpoint::modelFolder, nullptr, false, runtimeMissingText, {}, {} },
        { "top level not an object", R"(["cuda12"])", Checkpoint::modelFolder, nullptr, false, runtimeMissingText, {}, {} },
        { "components not an object", R"({ "engineVersion": "1", "components": "cuda12" })", Checkpoint::modelFolder, nullptr, false, runtimeMissingText, "1", {} },
        { "runtime blank", R"({ "components": { "vocalExtractionRuntime": "  " } })", Checkpoint::modelFolder, nullptr, false, runtimeMissingText, {}, {} },
        { "interpreter missing", standardManifest, Checkpoint::modelFolder, "PYTHON", false, "Private vocal-extraction Python runtime is missing: {root}/runtimes/vocal-extraction-cuda12/venv/" + python, "2.4.1", "melband-large" },
        { "runner missing", standardManifest, Checkpoint::modelFolder, "extract_vocals_roformer.py", false, "RoFormer extraction runner is missing: {root}/extract_vocals_roformer.py", "2.4.1", "melband-large" },
        { "no checkpoint names the model folder", standardManifest, Checkpoint::none, nullptr, false, "Production vocal model is missing: {root}/vocal_models/melband-large/vocals_mel_band_roformer.ckpt", "2.4.1", "melband-large" },
        { "fallback checkpoint accepted", standardManifest, Checkpoint::fallback, nullptr, true, {}, "2.4.1", "melband-large" },
        { "blank model becomes the default", noModel, Checkpoint::modelFolder, nullptr, true, {}, {}, "melband-roformer-v1" },
        { "default model, no checkpoint", noModel, Checkpoint::none, nullptr, false, "Production vocal model is missing: {root}/vocal_models/melband-roformer-v1/vocals_mel_band_roformer.ckpt", {}, "melband-roformer-v1" },
        { "non-text values in their text form", R"({ "engineVersion": 3, "components": { "vocalExtractionRuntime": "cuda12", "vocalExtractionModel": "melband-roformer-v1" } })", Checkpoint::modelFolder, nullptr, true, {}, "3", "melband-roformer-v1" },
    };

    for (const auto& c : cases)
    {
        TempFolder temp;
        const auto root = temp.folder.getChildFile ("engine");
        // When a case expects no model, the checkpoint is still laid out for melband-large so that
        // the engine is otherwise complete.
        const auto modelForFiles = c.expectedModel.isNotEmpty() ? c.expectedModel : juce::String ("melband-large");
        // An empty manifest in a case still writes the standard one; the "no manifest" case then
        // deletes it through removeRelative.
        makeEngine (root, c.manifest.isNotEmpty() ? c.manifest : standardManifest, modelForFiles, c.checkpoint);

        if (c.removeRelative != nullptr)
        {
            // "PYTHON" stands for the interpreter, whose path depends on the platform and so
            // cannot be written as a fixed relative path.
            const auto removed = juce::String (c.removeRelative) == "PYTHON"
                                     ? hrl::PlatformPaths::venvPython (root.getChildFile ("runtimes/vocal-extraction-cuda12/venv"))
                                     : root.getChildFile (c.removeRelative);
            // A failed delete ends the whole test, because a later case could then pass for the
            // wrong reason.
            ASSERT_TRUE (removed.deleteFile()) << c.name;
        }

        EngineLocation location;
        juce::String error = "stale";
        const auto ok = location.locateEngine (SystemEnvironment::withVariables ({ { "HRL_ENGINE_ROOT", root.getFullPathName() } }), error);

        EXPECT_EQ (ok, c.ok) << c.name << ": " << error;
        // The path after "{root}/" is written with forward slashes; the
        // product names the file with the system's own separators.
        const auto expectedError = c.expectedError.contains ("{root}/")
                                       ? c.expectedError.upToFirstOccurrenceOf ("{root}/", false, false)
                                             + root.getChildFile (c.expectedError.fromFirstOccurrenceOf ("{root}/", false, false)).getFullPathName()
                                       : c.expectedError;
        EXPECT_EQ (error, expectedError) << c.name;
        // Version and model are checked on failures too, which shows how far the manifest was read
        // before the error.
        EXPECT_EQ (location.getEngineVersion(), c.expectedVersion) << c.name;
        EXPECT_EQ (location.getModelId(), c.expectedModel) << c.name;
    }
}

// A runtime name is refused when it contains '/', '\\', "..", or a drive prefix such as "C:"; the
// tests show "a..b" is refused as well.
TEST (EngineLocationLocate, RuntimeNamesThatLeaveTheEngineRootAreRefused)
{
    TempFolder temp;
    const auto root = temp.folder.getChildFile ("engine");

    // An interpreter outside the engine root that a crafted name reaches.
    const auto evil = hrl::PlatformPaths::venvPython (temp.folder.getChildFile ("evil/venv"));
    // The interpreter that such a name would reach really exists, so the refusal must come from
    // the name check and not from a missing file.
    ASSERT_TRUE (evil.getParentDirectory().createDirectory());
    ASSERT_TRUE (evil.create());

    for (const auto* name : { "x/../../../evil", "x\\..\\..\\..\\evil", "..", "a..b", "C:evil" })
    {
        SCOPED_TRACE (name);
        // The manifest is built through JSON so that backslashes in the name are escaped
        // correctly.
        const auto parsed = juce::JSON::parse (R"({ "engineVersion": "2.4.1", "components": { "vocalExtractionModel": "melband-large" } })");
        parsed["components"].getDynamicObject()->setProperty ("vocalExtractionRuntime", name);
        // Each iteration rewrites the manifest in the same root; the cuda12 interpreter left from
        // earlier iterations does not matter because the name is refused first.
        makeEngine (root, juce::JSON::toString (parsed), "melband-large", Checkpoint::modelFolder);

        EngineLocation location;
        juce::String error;
        EXPECT_FALSE (location.locateEngine (SystemEnvironment::withVariables ({ { "HRL_ENGINE_ROOT", root.getFullPathName() } }), error));
        EXPECT_EQ (error, "Engine manifest names an invalid vocal-extraction runtime (a folder name without path separators or \"..\" is required): " + juce::String (name));
        // A refused name leaves the interpreter path as a default File.
        EXPECT_EQ (location.getPythonExecutable(), juce::File());
    }

    EXPECT_TRUE (EngineLocation::isPlainRuntimeName ("cuda12"));
    // Dots, '+' and spaces are allowed; only separators, "..", a drive colon and emptiness are
    // refused among the cases shown.
    EXPECT_TRUE (EngineLocation::isPlainRuntimeName ("2.6.75+cu121 win.x64"));
    EXPECT_FALSE (EngineLocation::isPlainRuntimeName (""));
}

TEST (EngineLocationLocate, DescriptionShowsUnknownVersionAndDefaultModel)
{
    TempFolder temp;
    const auto root = temp.folder.getChildFile ("engine");
    // makeEngine always creates the cuda12 interpreter, so the cpu one this manifest names is
    // added on the next line.
    makeEngine (root, R"({ "components": { "vocalExtractionRuntime": "cpu" } })", "melband-roformer-v1", Checkpoint::modelFolder);
    touch (hrl::PlatformPaths::venvPython (root.getChildFile ("runtimes/vocal-extraction-cpu/venv")));

    EngineLocation location;
    juce::String error;
    ASSERT_TRUE (location.locateEngine (SystemEnvironment::withVariables ({ { "HRL_ENGINE_ROOT", root.getFullPathName() } }), error)) << error;
    // With no engineVersion the description shows "unknown", and the missing model becomes the
    // default id.
    EXPECT_EQ (location.buildDescription (true), "Plugin standalone engine unknown | vocal runtime cpu | model melband-roformer-v1 | external process | hrl.plugin-engine/1");
}

TEST (EngineLocationEnvironment, PercentExpansionFollowsWindowsRules)
{
    const auto environment = SystemEnvironment::withVariables ({ { "A", "alpha" }, { "B", "beta" } });

    struct Case
    {
        const char* input;
        const char* expected;
    };

    // Traced: an undefined %MISSING% stays as written, a lone trailing '%' stays, and in "%%A%"
    // the first '%' stays literal while %A% after it expands.
    for (const auto& c : { Case { "%A%\\x", "alpha\\x" },
                           Case { "%A%%B%", "alphabeta" },
                           Case { "%MISSING%\\%A%", "%MISSING%\\alpha" },
                           Case { "100%", "100%" },
                           Case { "%%A%", "%alpha" },
                           Case { "no refs", "no refs" } })
    {
        const auto result = environment.expand (c.input);
        EXPECT_TRUE (result.ok);
        EXPECT_EQ (result.text, juce::String (c.expected)) << c.input;
        // The reported length always counts the terminator, matching what the locator checks
        // against its 1..32,767 range.
        EXPECT_EQ (result.lengthIncludingTerminator, result.text.length() + 1);
    }

    // The real environment on this platform has no registry.
    EXPECT_FALSE (SystemEnvironment::systemDefault().readRegistry (true, "SOFTWARE\\Harlune", "InstallLocation").found);
}
