#include "services/PluginUpdateChecker.h"

#include <limits>
#include <memory>

namespace hrl
{
namespace
{
    const char* const serverUnavailableMessage = "Update server unavailable - plug-in remains fully usable";
    const char* const downloadNotOpenedText = "The update download could not be opened.";

    // Leading numbers of a version text: skip to the first digit, split at
    // . - _ +, and stop at the first part that does not start with a digit.
    juce::Array<juce::int64> versionNumbers (const juce::String& text)
    {
        juce::Array<juce::int64> numbers;
        const auto firstDigit = text.indexOfAnyOf ("0123456789");
        if (firstDigit < 0)
            return numbers;

        juce::StringArray parts;
        parts.addTokens (text.substring (firstDigit), ".-_+", {});

        for (const auto& part : parts)
        {
            if (part.isEmpty() || ! juce::CharacterFunctions::isDigit (part[0]))
                break;

            // atoi's reading: the leading digits. Saturate instead of
            // overflowing on absurdly long numbers.
            juce::int64 value = 0;
            for (auto c : part)
            {
                if (! juce::CharacterFunctions::isDigit (c))
                    break;
                value = value > (std::numeric_limits<juce::int64>::max() - 9) / 10
                            ? std::numeric_limits<juce::int64>::max()
                            : value * 10 + (c - '0');
            }
            numbers.add (value);
        }
        return numbers;
    }

    juce::var loadState (const juce::File& file)
    {
        // A missing or unreadable file reads as empty; it never fails a check.
        const auto parsed = juce::JSON::parse (file.loadFileAsString());
        if (parsed.getDynamicObject() != nullptr)
            return parsed;
        return juce::var (new juce::DynamicObject());
    }

    void saveState (const juce::File& file, const juce::var& state)
    {
        // One line of JSON, "\r\n" line ending, replaced through a temporary file.
        file.replaceWithText (juce::JSON::toString (state, true, 15) + "\n", false, false, "\r\n");
    }

    juce::int64 readTime (const juce::var& state, const char* name)
    {
        return state.getProperty (name, {}).toString().getLargeIntValue();
    }

    bool isLoopbackHost (const juce::String& host)
    {
        if (host.equalsIgnoreCase ("localhost"))
            return true;

        juce::StringArray octets;
        octets.addTokens (host, ".", {});
        if (octets.size() != 4 || octets[0] != "127")
            return false;
        for (const auto& o : octets)
            if (o.isEmpty() || ! o.containsOnly ("0123456789") || o.getIntValue() > 255)
                return false;
        return true;
    }

    bool isRedirectStatus (int statusCode)
    {
        return statusCode == 301 || statusCode == 302 || statusCode == 303 || statusCode == 307 || statusCode == 308;
    }

    // A redirect's Location against the address that sent it: absolute,
    // scheme-relative ("//host/..."), host-relative ("/...") or relative to
    // the request's folder.
    juce::String resolveRedirect (const juce::URL& from, const juce::String& location)
    {
        const auto target = location.trim();
        const auto schemeEnd = target.indexOf ("://");

        if (schemeEnd > 0 && target.substring (0, schemeEnd).containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-."))
            return target;

        const auto base = from.toString (false);
        const auto hostStart = base.indexOf ("://") + 3;
        auto pathStart = base.indexOfChar (hostStart, '/');
        if (pathStart < 0)
            pathStart = base.length();

        if (target.startsWith ("//"))
            return from.getScheme() + ":" + target;
        if (target.startsWith ("/"))
            return base.substring (0, pathStart) + target;

        const auto folderEnd = juce::jmax (pathStart, base.lastIndexOfChar ('/'));
        return base.substring (0, folderEnd) + "/" + target;
    }
} // namespace

// One manifest request, shared by the checker's thread and the request's
// own thread, so that either may leave first.
struct PluginUpdateChecker::Request
{
    juce::WaitableEvent finished { true };
    bool succeeded = false; // written before finished is signalled
    juce::String body, error; // written before finished is signalled

    // Any thread: aborts the request; its result no longer counts.
    void cancel()
    {
        const juce::ScopedLock sl (lock);
        cancelled = true;
        if (stream != nullptr)
            stream->cancel();
    }

    bool isCancelled() const
    {
        const juce::ScopedLock sl (lock);
        return cancelled;
    }

    // Registers the open stream (or clears it); false once cancelled.
    bool setStream (juce::WebInputStream* s)
    {
        const juce::ScopedLock sl (lock);
        stream = s;
        return ! cancelled;
    }

private:
    juce::CriticalSection lock;
    juce::WebInputStream* stream = nullptr; // guarded by lock
    bool cancelled = false; // guarded by lock
};

juce::String PluginUpdateChecker::defaultServerAddress()
{
    return "https://updates.orlemark.com";
}

juce::File PluginUpdateChecker::defaultStateFile()
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                            .getChildFile ("Harlune")
                            .getChildFile ("Plugin");
    folder.createDirectory();
    return folder.getChildFile ("update_state.json");
}

// What one check reads, copied when it starts: the check may outlive the
// checker and must never read the checker's members.
struct PluginUpdateChecker::Check
{
    juce::URL requestUrl;
    juce::File stateFileOverride;
    juce::String installedVersion, installedEngine, installedRuntime;
};

PluginUpdateChecker::PluginUpdateChecker (const juce::String& serverAddressToUse,
                                          const juce::File& stateFile,
                                          BrowserLauncher launcher)
    : serverAddress (serverAddressToUse.trim().trimCharactersAtEnd ("/")),
      stateFileOverride (stateFile),
      browserLauncher (launcher ? std::move (launcher)
                                : BrowserLauncher ([] (const juce::URL& url)
                                                   { return url.launchInDefaultBrowser(); }))
{
}

PluginUpdateChecker::~PluginUpdateChecker()
{
    // The check waits for its network request only in short slices, so it
    // sees the stop at once, aborts the request and lets it go after the
    // request's own short bound; the generous stop timeout is reached only
    // when the check blocks elsewhere.
    worker.stop();
}

juce::File PluginUpdateChecker::stateFileFor (const juce::File& stateFileOverride)
{
    if (stateFileOverride == juce::File())
        return defaultStateFile();

    stateFileOverride.getParentDirectory().createDirectory();
    return stateFileOverride;
}

juce::File PluginUpdateChecker::getStateFile() const
{
    return stateFileFor (stateFileOverride);
}

juce::URL PluginUpdateChecker::getRequestUrl() const
{
    return juce::URL (serverAddress + "/vstplugin/update.json")
        .withParameter ("product", "vst")
        .withParameter ("platform", "windows")
        .withParameter ("version", pluginVersion);
}

void PluginUpdateChecker::startCheck (bool manual, const juce::String& installedEngineVersion, const juce::String& installedVocalRuntime)
{
    if (worker.isRunning())
        return;

    Check check;
    check.requestUrl = getRequestUrl();
    check.stateFileOverride = stateFileOverride;
    check.installedEngine = installedEngineVersion.trim();
    check.installedRuntime = installedVocalRuntime.trim();
    {
        const juce::ScopedLock sl (statusLock);
        check.installedVersion = status.installedVersion;
        status.checking = true;
        status.errorText.clear();
        status.message = manual ? "Checking for updates..." : "Automatic update check...";
    }

    // Every request is checked against the server; automatic requests only
    // differ in the message shown while they run.
    const auto started = worker.start ([this, check] (DetachableThread::Context& context)
                                       { runCheck (this, context, check); },
                                       juce::Thread::Priority::low);
    if (! started)
        recordFailure ("Update check could not start.");
}

UpdateStatus PluginUpdateChecker::getStatus() const
{
    const juce::ScopedLock sl (statusLock);
    return status;
}

bool PluginUpdateChecker::isOpenableDownloadAddress (const juce::String& address)
{
    // The address comes from the server and ends up with the system's URL
    // opener (a shell command line on Linux), so it must be a plain web
    // address: no blanks, quotes, backslashes, dollar signs or control
    // characters, and a web scheme with a host.
    if (address.isEmpty() || ! address.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~:/?#[]@!&'()*+,;=%"))
        return false;

    // The browser must go where the update request may go: https, or plain
    // http to this machine (local test servers), and never behind a user part
    // ("http://127.0.0.1:80@example.com/" opens example.com).
    const juce::URL url (address);
    if (! address.startsWithIgnoreCase (url.getScheme() + "://"))
        return false;

    return isAcceptableRequestAddress (url);
}

bool PluginUpdateChecker::isAcceptableRequestAddress (const juce::URL& address)
{
    const auto text = address.toString (false);
    const auto authorityStart = text.indexOf ("://");
    if (authorityStart <= 0)
        return false;

    // No user part: in "http://127.0.0.1:80@example.com/" the host that is
    // asked is example.com, whatever the text before the "@" says.
    const auto authority = text.substring (authorityStart + 3).initialSectionNotContaining ("/?#");
    if (authority.containsAnyOf ("@\\"))
        return false;

    const auto scheme = address.getScheme().toLowerCase();
    const auto host = address.getDomain();

    if (host.isEmpty())
        return false;

    return scheme == "https" || (scheme == "http" && isLoopbackHost (host));
}

bool PluginUpdateChecker::openDownload (juce::String& errorText)
{
    const auto snapshot = getStatus();

    if (snapshot.downloadUrl.isEmpty())
    {
        errorText = "No update download URL is available.";
        return false;
    }

    if (! isOpenableDownloadAddress (snapshot.downloadUrl) || ! browserLauncher (juce::URL (snapshot.downloadUrl)))
    {
        errorText = downloadNotOpenedText;
        return false;
    }

    errorText.clear();
    return true;
}

bool PluginUpdateChecker::isVersionNewer (const juce::String& candidate, const juce::String& installed)
{
    const auto a = candidate.trim();
    const auto b = installed.trim();
    if (a.isEmpty() || b.isEmpty())
        return false;

    const auto x = versionNumbers (a);
    const auto y = versionNumbers (b);

    for (int i = 0; i < juce::jmax (x.size(), y.size()); ++i)
    {
        const auto p = i < x.size() ? x[i] : 0;
        const auto q = i < y.size() ? y[i] : 0;
        if (p != q)
            return p > q;
    }
    return false;
}

bool PluginUpdateChecker::readManifest (const juce::String& body,
                                        const juce::String& installedVersion,
                                        const juce::String& installedEngine,
                                        const juce::String& installedRuntime,
                                        ManifestReading& reading,
                                        juce::String& error)
{
    const auto manifest = juce::JSON::parse (body);
    if (manifest.getDynamicObject() == nullptr)
    {
        error = "Update manifest is not valid JSON.";
        return false;
    }

    const auto member = [&manifest] (const char* name)
    { return manifest.getProperty (name, {}).toString().trim(); };

    if (! member ("product").equalsIgnoreCase ("vst"))
    {
        error = "Update manifest product does not match the VST plug-in.";
        return false;
    }

    ManifestReading r;
    r.latestPluginVersion = member ("latestPluginVersion");
    if (r.latestPluginVersion.isEmpty())
    {
        error = "Update manifest does not contain latestPluginVersion.";
        return false;
    }

    r.minimumPluginVersion = member ("minimumPluginVersion");
    r.latestEngineVersion = member ("latestEngineVersion");
    r.latestVocalRuntime = member ("latestVocalRuntime");
    r.releaseNotesUrl = member ("releaseNotesUrl");
    r.downloadUrl = member ("downloadUrlWindows");
    const bool critical = (bool) manifest.getProperty ("critical", false);

    r.updateAvailable = isVersionNewer (r.latestPluginVersion, installedVersion);
    r.engineUpdateAvailable = isVersionNewer (r.latestEngineVersion, installedEngine)
                              || isVersionNewer (r.latestVocalRuntime, installedRuntime);
    r.important = critical || isVersionNewer (r.minimumPluginVersion, installedVersion);

    if (r.updateAvailable)
        r.message = "Update available: V" + r.latestPluginVersion;
    else if (r.engineUpdateAvailable)
        r.message = "AI engine update available";
    else
        r.message = "V" + installedVersion + " is up to date";

    if (r.important)
        r.message = "Important " + r.message;

    reading = r;
    error.clear();
    return true;
}

void PluginUpdateChecker::recordFailure (const juce::String& error)
{
    const juce::ScopedLock sl (statusLock);
    status.checked = true;
    status.checking = false;
    status.errorText = error;
    status.message = serverUnavailableMessage;
}

bool PluginUpdateChecker::fetchManifestWithDeadline (DetachableThread::Context& context, const juce::URL& url, juce::String& body, juce::String& error)
{
    if (context.shouldExit())
        return false;

    // The network calls block on a thread of their own, because not every
    // platform's networking honours its time-outs or returns when cancelled
    // (WinINet under wine does neither). The check waits for the request
    // with its own deadline; a request that outlasts it, or the checker, is
    // let go and only touches its own shared Request.
    DetachableThread requestThread { "HRL update request", 100 };
    auto request = std::make_shared<Request>();
    const auto started = requestThread.start ([request, url] (DetachableThread::Context&)
                                              {
                                                  request->succeeded = fetchManifest (url, *request, request->body, request->error);
                                                  request->finished.signal(); },
                                              juce::Thread::Priority::low);

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) connectionTimeoutMs;
    bool finished = false;
    while (started && ! context.shouldExit() && juce::Time::getMillisecondCounter() < deadline)
        if ((finished = request->finished.wait (20)))
            break;

    if (! started)
    {
        error = "Update check could not start.";
        return false;
    }

    if (! finished)
    {
        // Past the deadline (or closing): whatever the network answers
        // later no longer counts.
        request->cancel();
        requestThread.stop();
        error = "Update HTTP request failed (status 0).";
        return false;
    }

    if (context.shouldExit())
        return false;

    body = request->body;
    error = request->error;
    return request->succeeded;
}

// Redirects are followed here, one request at a time, rather than by the
// network layer, which follows them to any scheme and does not say where it
// ended up.
bool PluginUpdateChecker::fetchManifest (const juce::URL& requestUrl, Request& request, juce::String& body, juce::String& error)
{
    auto address = requestUrl;

    for (int redirects = 0;; ++redirects)
    {
        if (! isAcceptableRequestAddress (address))
        {
            error = redirects == 0 ? "Update server address is not https."
                                   : "Update server redirected to an address that is not https.";
            return false;
        }

        juce::String redirectTarget;
        if (! fetchFrom (address, request, body, redirectTarget, error))
            return false;

        if (redirectTarget.isEmpty())
            return true;

        if (redirects == maxRedirects)
        {
            error = "Update server redirected too many times.";
            return false;
        }

        address = juce::URL (redirectTarget);
    }
}

bool PluginUpdateChecker::fetchFrom (const juce::URL& address, Request& request, juce::String& body, juce::String& redirectTarget, juce::String& error)
{
    juce::WebInputStream stream (address, false);
    stream.withConnectionTimeout (connectionTimeoutMs);
    stream.withNumRedirectsToFollow (0);

    // Registered before connecting, so that a cancel aborts the request
    // however long the server takes.
    if (! request.setStream (&stream))
        return false;

    const auto unregister = [&request]
    { request.setStream (nullptr); };

    const auto connected = stream.connect (nullptr);
    const auto statusCode = stream.getStatusCode();

    if (request.isCancelled())
    {
        unregister();
        return false;
    }

    if (connected && isRedirectStatus (statusCode))
    {
        const auto location = stream.getResponseHeaders()["Location"];
        unregister();

        if (location.trim().isEmpty())
        {
            error = "Update HTTP request failed (status " + juce::String (statusCode) + ").";
            return false;
        }

        redirectTarget = resolveRedirect (address, location);
        return true;
    }

    if (! connected || stream.isError() || (statusCode != 0 && statusCode != 200))
    {
        unregister();
        error = "Update HTTP request failed (status " + juce::String (statusCode) + ").";
        return false;
    }

    juce::MemoryOutputStream received;
    char buffer[8192];
    bool tooLarge = false;

    for (;;)
    {
        const auto n = stream.read (buffer, (int) sizeof (buffer));
        if (n <= 0 || request.isCancelled())
            break;

        if (received.getDataSize() + (size_t) n > (size_t) maxManifestBytes)
        {
            tooLarge = true;
            break;
        }
        received.write (buffer, (size_t) n);
    }

    unregister();

    if (request.isCancelled())
        return false;

    if (tooLarge)
    {
        error = "Update manifest is too large.";
        return false;
    }

    body = received.toString();
    return true;
}

void PluginUpdateChecker::runCheck (PluginUpdateChecker* owner, DetachableThread::Context& context, const Check& check)
{
    // Everything below reads only the check's own copies; owner is touched
    // only inside context.publish, which refuses once the checker has
    // stopped this check. A check let go also leaves the state file alone.
    const auto publishFailure = [owner, &context] (const juce::String& error)
    {
        context.publish ([owner, &error]
                         { owner->recordFailure (error); });
    };

    const auto stateFile = stateFileFor (check.stateFileOverride);
    const auto attemptMs = juce::Time::currentTimeMillis();
    {
        auto state = loadState (stateFile);
        if (context.shouldExit())
            return;
        const auto previousSuccessMs = readTime (state, "lastSuccessMs");
        auto* obj = state.getDynamicObject();
        obj->setProperty ("lastAttemptMs", attemptMs);
        obj->setProperty ("lastSuccessMs", previousSuccessMs);
        obj->setProperty ("pluginVersion", pluginVersion);
        saveState (stateFile, state);
    }

    juce::String body, error;
    if (! fetchManifestWithDeadline (context, check.requestUrl, body, error))
    {
        publishFailure (error);
        return;
    }

    ManifestReading reading;
    if (! readManifest (body, check.installedVersion, check.installedEngine, check.installedRuntime, reading, error))
    {
        publishFailure (error);
        return;
    }

    const auto published = context.publish ([owner, &reading]
                                            {
                                                const juce::ScopedLock sl (owner->statusLock);
                                                auto& status = owner->status;
                                                status.checked = true;
                                                status.checking = false;
                                                status.updateAvailable = reading.updateAvailable;
                                                status.engineUpdateAvailable = reading.engineUpdateAvailable;
                                                status.important = reading.important;
                                                status.latestPluginVersion = reading.latestPluginVersion;
                                                status.latestEngineVersion = reading.latestEngineVersion;
                                                status.latestVocalRuntime = reading.latestVocalRuntime;
                                                status.downloadUrl = reading.downloadUrl;
                                                status.releaseNotesUrl = reading.releaseNotesUrl;
                                                status.errorText.clear();
                                                status.message = reading.message; });
    if (! published)
        return;

    {
        auto state = loadState (stateFile);
        auto* obj = state.getDynamicObject();
        obj->setProperty ("cachedForPluginVersion", pluginVersion);
        obj->setProperty ("latestPluginVersion", reading.latestPluginVersion);
        obj->setProperty ("minimumPluginVersion", reading.minimumPluginVersion);
        obj->setProperty ("latestEngineVersion", reading.latestEngineVersion);
        obj->setProperty ("latestVocalRuntime", reading.latestVocalRuntime);
        obj->setProperty ("releaseNotesUrl", reading.releaseNotesUrl);
        obj->setProperty ("downloadUrl", reading.downloadUrl);
        obj->setProperty ("critical", reading.important);
        saveState (stateFile, state);
    }
    {
        auto state = loadState (stateFile);
        auto* obj = state.getDynamicObject();
        obj->setProperty ("lastAttemptMs", attemptMs);
        obj->setProperty ("lastSuccessMs", juce::Time::currentTimeMillis());
        obj->setProperty ("pluginVersion", pluginVersion);
        saveState (stateFile, state);
    }
}
} // namespace hrl
