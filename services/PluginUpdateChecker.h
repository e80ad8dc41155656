#pragma once

#include "platform/DetachableThread.h"
#include "services/UpdateStatus.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace hrl
{
/** Asks the maker's update server whether a newer plug-in, AI engine or
        vocal runtime exists, on its own low-priority thread ("HRL plugin
        update checker"), and publishes the answer as an UpdateStatus that
        callers poll. A failed check never limits the plug-in; it only changes
        the message and the error text.

        The check also keeps a small JSON state file (attempt and success times
        and the last manifest values) in the user's application-data folder.

        The check's thread is never killed: a check still inside a call that
        blocks (the state file on a stalled share) when the checker stops it is
        let go (see DetachableThread). It owns a copy of everything it reads
        and touches the checker only in its publishing steps, which a stop
        shuts out.
    */
class PluginUpdateChecker
{
public:
    /** Opens an address in the user's browser; true when it was handed
            over. Replaceable so that tests do not start a real browser. */
    using BrowserLauncher = std::function<bool (const juce::URL&)>;

    static constexpr const char* pluginVersion = "0.9.16";
    /** The whole request (connection, answer and body, redirects
            included) must end within this time, or it is abandoned and the
            check fails. */
    static constexpr int connectionTimeoutMs = 6000;
    /** A manifest is a few hundred bytes; anything beyond this is refused
            unread so that a hostile server cannot exhaust the host's memory. */
    static constexpr int maxManifestBytes = 1024 * 1024;
    /** The bound the checker waits for its check to end when it stops it. */
    static constexpr int defaultStopTimeoutMs = 5000;

    /** The maker's update server (https). Any thread. */
    static juce::String defaultServerAddress();

    /** The state file in the user's roaming application data
            (…/Harlune/Plugin/update_state.json); creates the "Plugin" folder.
            Any thread. */
    static juce::File defaultStateFile();

    /** serverAddress: scheme and host (and optionally a port) without the
            request path. stateFile: where to keep the state, the default file
            when empty. launcher: how openDownload reaches the browser, the
            system's default browser when empty. Message thread. */
    explicit PluginUpdateChecker (const juce::String& serverAddress = defaultServerAddress(),
                                  const juce::File& stateFile = {},
                                  BrowserLauncher launcher = {});

    /** Asks a running check to stop and aborts its network request.
            Returns within about a tenth of a second however the network
            behaves: a request still blocked in the system's networking is let
            go and ends on its own (see DetachableThread). A check blocked
            elsewhere (its state file) is let go after the stop timeout.
            Message thread. */
    ~PluginUpdateChecker();

    /** Starts one check unless one is still running (then nothing
            changes). The two installed versions come from the engine
            manifest and are trimmed. Message thread. */
    void startCheck (bool manual, const juce::String& installedEngineVersion, const juce::String& installedVocalRuntime);

    /** A copy of the current status. Any thread (the message thread's
            timer in practice). */
    UpdateStatus getStatus() const;

    /** True while a check's thread has not returned. Any thread. */
    bool isWorkerRunning() const { return worker.isRunning(); }

    /** Changes the bound a stop waits for the check; tests shorten it.
            Any thread. */
    void setStopTimeout (int milliseconds) noexcept { worker.setStopTimeout (milliseconds); }

    /** Opens the last known download address in the browser. Only https
            addresses (and plain http to this machine) are opened. On failure
            returns false with a fixed sentence in errorText. Message thread. */
    bool openDownload (juce::String& errorText);

    /** The full request address: the server, "/vstplugin/update.json" and
            the query product=vst, platform=windows, version=<plug-in>.
            Any thread. */
    juce::URL getRequestUrl() const;

    /** The state file this checker uses; creates its folder. Any thread. */
    juce::File getStateFile() const;

    /** True when candidate is a newer version than installed: the leading
            numeric parts (after any prefix such as "V") are compared in order,
            a missing part counting as 0; an empty text is never newer.
            Any thread. */
    static bool isVersionNewer (const juce::String& candidate, const juce::String& installed);

    /** What a manifest offers, judged against the installed versions. */
    struct ManifestReading
    {
        juce::String latestPluginVersion, minimumPluginVersion, latestEngineVersion, latestVocalRuntime;
        juce::String releaseNotesUrl, downloadUrl;
        bool updateAvailable = false, engineUpdateAvailable = false, important = false;
        juce::String message; // the status message for a successful check
    };

    /** Reads a manifest body (text from the network, so anything at all).
            On success fills reading, clears error and returns true; otherwise
            returns false with the check's failure sentence in error.
            Pure; any thread. */
    static bool readManifest (const juce::String& body,
                              const juce::String& installedVersion,
                              const juce::String& installedEngine,
                              const juce::String& installedRuntime,
                              ManifestReading& reading,
                              juce::String& error);

    /** Whether an address is one openDownload would hand to the browser.
            Any thread. */
    static bool isOpenableDownloadAddress (const juce::String& address);

    /** How many redirects the update request follows. */
    static constexpr int maxRedirects = 5;

    /** Whether the update request may be sent to an address: https with a
            host, or plain http to this machine (local test servers). The
            request address and every redirect target must pass, so a server or
            a network in between cannot turn the check into plain http whose
            answer (and download link) anyone could forge. Any thread. */
    static bool isAcceptableRequestAddress (const juce::URL& address);

private:
    struct Check;

    /** The check's thread. Touches owner only inside context.publish. */
    static void runCheck (PluginUpdateChecker* owner, DetachableThread::Context& context, const Check& check);
    static bool fetchManifestWithDeadline (DetachableThread::Context& context, const juce::URL& url, juce::String& body, juce::String& error);
    static juce::File stateFileFor (const juce::File& stateFileOverride);
    void recordFailure (const juce::String& error);

    struct Request;
    static bool fetchManifest (const juce::URL& requestUrl, Request& request, juce::String& body, juce::String& error);
    static bool fetchFrom (const juce::URL& address, Request& request, juce::String& body, juce::String& redirectTarget, juce::String& error);

    const juce::String serverAddress;
    const juce::File stateFileOverride;
    const BrowserLauncher browserLauncher;

    mutable juce::CriticalSection statusLock;
    UpdateStatus status; // guarded by statusLock

    // Last member: stopped first in the destructor body, before anything a
    // publishing step touches is destroyed.
    DetachableThread worker { "HRL plugin update checker", defaultStopTimeoutMs };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginUpdateChecker)
};
} // namespace hrl
