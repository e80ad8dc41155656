/*
 * Tests PluginUpdateChecker end to end against a small HTTP server running on its own thread, and
 * tests its static helpers for version comparison and address checks. The fixture gives each test
 * a fresh temporary state-file path, a server that must be listening, and a checker built with a
 * launcher that records each URL it is handed. check starts a manual check and pumps the message
 * loop until the worker thread stops, so the status and state file can be read afterwards. The
 * server's respond, respondSlowly and redirect settings apply to every request that follows them,
 * so a test sets them before it starts each check.
 */
#include "services/PluginUpdateChecker.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>

#if JUCE_WINDOWS
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace
{
// A minimal HTTP/1.1 server (on 127.0.0.1 unless told otherwise) for the
// checker to talk to. It answers every request with the configured status,
// body and Location header, optionally after a delay or with the body
// trickled out slowly (a link that is alive but never done), and records the
// request lines it saw. It stops with its owner; a pending delay is cut
// short.
class LoopbackHttpServer : private juce::Thread
{
public:
    // Port 0 asks the system for any free port, which is read back through getBoundPort. The
    // listener is created before the thread starts.
    explicit LoopbackHttpServer (const juce::String& host = "127.0.0.1")
        : juce::Thread ("test update server"), boundHost (host)
    {
        listening = listener.createListener (0, host);
        startThread();
    }

    // Signals the thread and waits up to 4 s for it. The 50 ms polls and 20 ms sleeps in run and
    // serve check the exit flag, which is what lets a pending delay end early. The listener is
    // closed only after the thread has stopped.
    ~LoopbackHttpServer() override
    {
        signalThreadShouldExit();
        stopThread (4000);
        listener.close();
    }

    bool isListening() const { return listening; }

    // Uses the host given at construction, so a server bound to a network address is reached at
    // that address, not at 127.0.0.1.
    juce::String getAddress() const { return "http://" + boundHost + ":" + juce::String (listener.getBoundPort()); }

    // Sets the whole answer at once. The spread and the Location header are reset, so calling
    // respond after respondSlowly or redirect gives a plain, immediate answer. delayMs holds back
    // the entire response.
    void respond (int status, const juce::String& body, int delayMs = 0)
    {
        const juce::ScopedLock sl (lock);
        responseStatus = status;
        responseBody = body;
        responseDelayMs = delayMs;
        responseSpreadMs = 0;
        responseLocation.clear();
    }

    // Sends the head at once and the body in twenty pieces spread over
    // spreadMs: steady enough that no idle or low-speed time-out ends it.
    void respondSlowly (int status, const juce::String& body, int spreadMs)
    {
        respond (status, body);
        const juce::ScopedLock sl (lock);
        responseSpreadMs = spreadMs;
    }

    // Answers with the given status, an empty body and a Location header. location may be an
    // absolute address or a path on this server.
    void redirect (int status, const juce::String& location)
    {
        respond (status, {});
        const juce::ScopedLock sl (lock);
        responseLocation = location;
    }

    // A request is counted once its head has been read, or once its 3 s read deadline has passed.
    // This happens before any delay, so a test can see a request arrive while its answer is still
    // held back.
    int getRequestCount() const { return requestCount.load(); }

    juce::String getLastRequestLine() const
    {
        const juce::ScopedLock sl (lock);
        return lastRequestLine;
    }

private:
    // Waits at most 50 ms for a connection, so the exit flag is checked often. Connections are
    // served one at a time on this thread, so a slow answer holds up the next request.
    void run() override
    {
        while (! threadShouldExit())
        {
            if (listener.waitUntilReady (true, 50) != 1)
                continue;

            // The accepted socket is owned here and closed when serve returns.
            std::unique_ptr<juce::StreamingSocket> connection (listener.waitForNextConnection());
            if (connection != nullptr)
                serve (*connection);
        }
    }

    void serve (juce::StreamingSocket& connection)
    {
        // Reads until the blank line that ends the request head, for at most 3 s. A closed or
        // failed read drops the connection without an answer. Any request body is left unread.
        juce::String request;
        const auto readDeadline = juce::Time::getMillisecondCounter() + 3000;
        while (! request.contains ("\r\n\r\n") && juce::Time::getMillisecondCounter() < readDeadline && ! threadShouldExit())
        {
            if (connection.waitUntilReady (true, 50) != 1)
                continue;
            char buffer[1024];
            const auto n = connection.read (buffer, sizeof (buffer), false);
            if (n <= 0)
                return;
            request += juce::String::fromUTF8 (buffer, n);
        }

        // The settings are copied under the lock, so a test may change them while this answer is
        // being sent.
        int status = 200, delayMs = 0, spreadMs = 0;
        juce::String body, location;
        {
            const juce::ScopedLock sl (lock);
            // Only the first line is kept, for example GET /again HTTP/1.1.
            lastRequestLine = request.upToFirstOccurrenceOf ("\r\n", false, false);
            status = responseStatus;
            body = responseBody;
            delayMs = responseDelayMs;
            spreadMs = responseSpreadMs;
            location = responseLocation;
        }
        ++requestCount;

        // Waits in 20 ms steps, so a server being destroyed stops within one step. A delay that is
        // not a multiple of 20 rounds up.
        for (auto waited = 0; waited < delayMs && ! threadShouldExit(); waited += 20)
            juce::Thread::sleep (20);
        if (threadShouldExit())
            return;

        // Content-Length counts the UTF-8 bytes of the body, not its characters.
        const auto bodyBytes = body.toStdString();
        juce::String head;
        // Any status other than 200 gets the reason phrase Error. Location is added only when
        // redirect set one, and Connection: close tells the client that the body ends with the
        // stream.
        head << "HTTP/1.1 " << status << (status == 200 ? " OK" : " Error") << "\r\n"
             << "Content-Type: application/json\r\n"
             << (location.isNotEmpty() ? "Location: " + location + "\r\n" : juce::String())
             << "Content-Length: " << (int) bodyBytes.size() << "\r\n"
             << "Connection: close\r\n\r\n";
        const auto data = head.toStdString() + bodyBytes;

        // The client may hang up early (a body over its limit): MSG_NOSIGNAL
        // keeps that from raising SIGPIPE in the test process.
#if JUCE_WINDOWS
        const auto sendChunk = [&] (const char* bytes, size_t size)
        { return (long) ::send ((SOCKET) connection.getRawSocketHandle(), bytes, (int) size, 0); };
        const auto wouldBlock = []
        { return WSAGetLastError() == WSAEWOULDBLOCK; };
#else
        const auto sendChunk = [&] (const char* bytes, size_t size)
        { return (long) ::send (connection.getRawSocketHandle(), bytes, size, MSG_NOSIGNAL); };
        const auto wouldBlock = []
        { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; };
#endif
        // With a spread, the head goes first and then a twentieth of the
        // body at a time.
        const auto pieces = spreadMs > 0 ? 20 : 1;
        // The piece size rounds up and is at least one byte. A 4000-byte body gives 200 bytes per
        // piece, and a spread of 10000 ms waits 500 ms before each piece.
        const auto pieceBytes = juce::jmax ((size_t) 1, (bodyBytes.size() + (size_t) pieces - 1) / (size_t) pieces);
        // limit is how far sending may go before the next pause: just the head when spreading,
        // otherwise everything.
        auto limit = spreadMs > 0 ? data.size() - bodyBytes.size() : data.size();
        size_t sent = 0;
        while (sent < data.size() && ! threadShouldExit())
        {
            // Reaching limit means the current piece is out, so this pauses and then allows one
            // more piece, capped at the end of the data.
            if (sent == limit)
            {
                for (auto waited = 0; waited < spreadMs / pieces && ! threadShouldExit(); waited += 20)
                    juce::Thread::sleep (20);
                limit = juce::jmin (data.size(), limit + pieceBytes);
                continue;
            }
            // A send may take fewer bytes than offered. sent advances by what was taken, and the
            // rest goes out on later passes.
            const auto n = sendChunk (data.data() + sent, limit - sent);
            if (n < 0 && wouldBlock())
            {
                // Accepted sockets are non-blocking: wait for room in the send buffer.
                connection.waitUntilReady (false, 100);
                continue;
            }
            // Zero, or any other error, means the peer is gone or the socket failed, so the answer
            // is abandoned.
            if (n <= 0)
                break;
            sent += (size_t) n;
        }
    }

    const juce::String boundHost;
    juce::StreamingSocket listener;
    // Set once, in the constructor, before the thread starts.
    bool listening = false;
    // Guards the response settings and lastRequestLine between the test thread and the server
    // thread; requestCount is atomic instead.
    juce::CriticalSection lock;
    int responseStatus = 200;
    juce::String responseBody, responseLocation;
    int responseDelayMs = 0, responseSpreadMs = 0;
    juce::String lastRequestLine;
    std::atomic<int> requestCount { 0 };
};

// Wraps object members in braces. The caller writes the members as raw JSON text, quoting and
// commas included.
juce::String manifestJson (const juce::String& members)
{
    return "{" + members + "}";
}

class PluginUpdateCheckerTest : public ::testing::Test
{
protected:
    // Every test needs the server. A unique folder per test keeps the state files apart, and the
    // Plugin subfolder is not created here.
    void SetUp() override
    {
        ASSERT_TRUE (server.isListening());
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("hrl-update-test-" + juce::Uuid().toString());
        stateFile = folder.getChildFile ("Plugin").getChildFile ("update_state.json");
    }

    // Removes everything that a test, checker or command-line run wrote.
    void TearDown() override { folder.deleteRecursively(); }

    // An empty address means this fixture's server. The launcher records each URL it receives and
    // returns launcherSucceeds, so tests can see what would be opened and can make opening fail.
    std::unique_ptr<hrl::PluginUpdateChecker> makeChecker (const juce::String& address = {})
    {
        return std::make_unique<hrl::PluginUpdateChecker> (address.isEmpty() ? server.getAddress() : address,
                                                           stateFile,
                                                           [this] (const juce::URL& url)
                                                           {
                                                               launched.add (url.toString (true));
                                                               return launcherSucceeds;
                                                           });
    }

    // Runs one manual check to its end (thread finished, state file written).
    static hrl::UpdateStatus check (hrl::PluginUpdateChecker& checker,
                                    const juce::String& engine = "2.6.75",
                                    const juce::String& runtime = "roformer-2")
    {
        // true makes this a manual check. engine and runtime are the installed versions that the
        // manifest's engine fields are compared with.
        checker.startCheck (true, engine, runtime);
        waitForEnd (checker);
        return checker.getStatus();
    }

    // Pumps the message loop in 20 ms slices while the worker runs, for up to 20 s by default,
    // then fails the test if the worker is still running.
    static void waitForEnd (hrl::PluginUpdateChecker& checker, int timeoutMs = 20000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (checker.isWorkerRunning() && juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        ASSERT_FALSE (checker.isWorkerRunning());
    }

    // An absent or unparseable file gives a void var.
    juce::var readState() const { return juce::JSON::parse (stateFile.loadFileAsString()); }

    // Constructed before the other members and destroyed after them.
    LoopbackHttpServer server;
    juce::File folder, stateFile;
    juce::StringArray launched;
    bool launcherSucceeds = true;
};

// The message that every failed check reports, alongside its own errorText.
const char* const unavailable = "Update server unavailable - plug-in remains fully usable";
} // namespace

TEST (PluginUpdateCheckerVersions, ComparesLeadingNumbersOnly)
{
    struct Case
    {
        const char* candidate;
        const char* installed;
        bool newer;
    };
    const Case cases[] = {
        { "0.9.17", "0.9.16", true },
        { "0.10", "0.9.16", true },
        { "0.9.16.0", "0.9.16", false },
        { "V0.9.16-beta2", "0.9.16", false },
        { "1.0.0-rc1", "0.9.16", true },
        { "2.7.0", "", false },
        { "", "0.9.16", false },
        { "  version 1.2 ", "1.1.9", true },
        { "0.9.16", "0.9.17", false },
        { "0.9.16+7", "0.9.16", true },
        { "1.2.x.9", "1.2", false },
        { "roformer-3", "roformer-2", true },
        { "beta", "0.0.1", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (hrl::PluginUpdateChecker::isVersionNewer (c.candidate, c.installed), c.newer)
            << c.candidate << " against " << c.installed;
}

// A fresh checker is expected to report pending, with the installed version and no flags set. The
// request URL carries product, platform and installed version in its query, and the local check
// shows the same path and query arriving on the wire.
TEST_F (PluginUpdateCheckerTest, StartsPendingAndSendsTheFixedQuery)
{
    auto checker = makeChecker();
    const auto initial = checker->getStatus();
    EXPECT_EQ (initial.message, "Update check pending");
    EXPECT_EQ (initial.installedVersion, "0.9.16");
    EXPECT_FALSE (initial.checked || initial.checking || initial.updateAvailable || initial.engineUpdateAvailable || initial.important);

    EXPECT_EQ (hrl::PluginUpdateChecker (hrl::PluginUpdateChecker::defaultServerAddress(), stateFile).getRequestUrl().toString (true),
               "https://updates.orlemark.com/vstplugin/update.json?product=vst&platform=windows&version=0.9.16");

    // A manifest holding the installed version lets the check succeed without an update.
    server.respond (200, manifestJson ("\"product\":\"vst\",\"latestPluginVersion\":\"0.9.16\""));
    check (*checker);
    EXPECT_EQ (server.getLastRequestLine(), "GET /vstplugin/update.json?product=vst&platform=windows&version=0.9.16 HTTP/1.1");
}

// Each case expects one message and one set of flags. product matches regardless of case and
// surrounding spaces, and version fields are trimmed. A latestEngineVersion newer than 2.6.75, or
// a latestVocalRuntime newer than roformer-2 (check's defaults), sets the engine flag. A
// minimumPluginVersion above the installed version, or critical true, makes the result important,
// and Important prefixes the message even when the plug-in is up to date.
TEST_F (PluginUpdateCheckerTest, ComposesTheMessageFromTheManifest)
{
    struct Case
    {
        juce::String members;
        juce::String message;
        bool update, engine, important;
    };
    const Case cases[] = {
        { "\"product\":\"VST\",\"latestPluginVersion\":\"0.9.17\"", "Update available: V0.9.17", true, false, false },
        { "\"product\":\"vst\",\"latestPluginVersion\":\"0.9.16\",\"latestEngineVersion\":\"2.7.0\"", "AI engine update available", false, true, false },
        { "\"product\":\"vst\",\"latestPluginVersion\":\"0.9.16\",\"latestVocalRuntime\":\"roformer-3\"", "AI engine update available", false, true, false },
        { "\"product\":\"vst\",\"latestPluginVersion\":\"0.9.16\",\"latestEngineVersion\":\"2.6.75\"", "V0.9.16 is up to date", false, false, false },
        { "\"product\":\"vst\",\"latestPluginVersion\":\"1.0.0\",\"minimumPluginVersion\":\"1.0.0\"", "Important Update available: V1.0.0", true, false, true },
        { "\"product\":\"vst\",\"latestPluginVersion\":\"0.9.16\",\"critical\":true", "Important V0.9.16 is up to date", false, false, true },
        { "\"product\":\" vst \",\"latestPluginVersion\":\" 0.9.17 \",\"latestEngineVersion\":\"2.7.0\"", "Update available: V0.9.17", true, true, false },
    };

    for (const auto& c : cases)
    {
        server.respond (200, manifestJson (c.members));
        // A new checker for each case, so nothing from the previous case carries over.
        auto checker = makeChecker();
        const auto s = check (*checker);
        SCOPED_TRACE (c.members.toStdString());
        EXPECT_EQ (s.message, c.message);
        EXPECT_EQ (s.updateAvailable, c.update);
        EXPECT_EQ (s.engineUpdateAvailable, c.engine);
        EXPECT_EQ (s.important, c.important);
        EXPECT_TRUE (s.checked);
        EXPECT_FALSE (s.checking);
        EXPECT_TRUE (s.errorText.isEmpty());
    }
}

// The status's downloadUrl must come from downloadUrlWindows, not from the generic downloadUrl.
TEST_F (PluginUpdateCheckerTest, PublishesTheManifestFields)
{
    server.respond (200, manifestJson ("\"product\":\"vst\",\"latestPluginVersion\":\"0.9.20\",\"latestEngineVersion\":\"2.8.1\","
                                       "\"latestVocalRuntime\":\"roformer-4\",\"downloadUrlWindows\":\"https://dl.example.com/h.exe\","
                                       "\"releaseNotesUrl\":\"https://example.com/notes\",\"downloadUrl\":\"https://wrong.example.com\""));
    auto checker = makeChecker();
    const auto s = check (*checker);
    EXPECT_EQ (s.latestPluginVersion, "0.9.20");
    EXPECT_EQ (s.latestEngineVersion, "2.8.1");
    EXPECT_EQ (s.latestVocalRuntime, "roformer-4");
    EXPECT_EQ (s.downloadUrl, "https://dl.example.com/h.exe");
    EXPECT_EQ (s.releaseNotesUrl, "https://example.com/notes");
}

// Each case pairs a bad answer with its errorText. Any status but 200 fails even with a valid
// body, and a top-level array or non-JSON text is not a manifest. A missing product counts as a
// mismatch, and a blank latestPluginVersion counts as absent.
TEST_F (PluginUpdateCheckerTest, ReportsEachFailureAsUnavailable)
{
    struct Case
    {
        int status;
        juce::String body;
        juce::String error;
    };
    const Case cases[] = {
        { 404, "{\"product\":\"vst\",\"latestPluginVersion\":\"9.0\"}", "Update HTTP request failed (status 404)." },
        { 500, "", "Update HTTP request failed (status 500)." },
        { 200, "[{\"product\":\"vst\",\"latestPluginVersion\":\"9.0\"}]", "Update manifest is not valid JSON." },
        { 200, "<html>maintenance</html>", "Update manifest is not valid JSON." },
        { 200, "", "Update manifest is not valid JSON." },
        { 200, manifestJson ("\"product\":\"au\",\"latestPluginVersion\":\"9.0\""), "Update manifest product does not match the VST plug-in." },
        { 200, manifestJson ("\"latestPluginVersion\":\"9.0\""), "Update manifest product does not match the VST plug-in." },
        { 200, manifestJson ("\"product\":\"vst\",\"latestPluginVersion\":\"  \""), "Update manifest does not contain latestPluginVersion." },
        { 200, manifestJson ("\"product\":\"vst\""), "Update manifest does not contain latestPluginVersion." },
        // A valid manifest padded past the 1 MiB limit is refused unread.
        { 200, manifestJson ("\"product\":\"vst\",\"latestPluginVersion\":\"9.0\",\"pad\":\"" + juce::String::repeatedString ("x", hrl::PluginUpdateChecker::maxManifestBytes) + "\""), "Update manifest is too large." },
    };

    for (const auto& c : cases)
    {
        server.respond (c.status, c.body);
        auto checker = makeChecker();
        const auto s = check (*checker);
        SCOPED_TRACE (c.error.toStdString());
        EXPECT_EQ (s.errorText, c.error);
        EXPECT_EQ (s.message, unavailable);
        EXPECT_TRUE (s.checked);
        EXPECT_FALSE (s.checking);
        EXPECT_FALSE (s.updateAvailable);
        // A fresh checker keeps no version from a failed check.
        EXPECT_TRUE (s.latestPluginVersion.isEmpty());
    }
}

TEST (PluginUpdateCheckerAddresses, RequestsGoOnlyToHttpsOrThisMachine)
{
    const std::pair<const char*, bool> cases[] = {
        { "https://updates.example.com/vstplugin/update.json", true },
        { "HTTPS://Updates.Example.com", true },
        { "http://127.0.0.1:8080/vstplugin/update.json", true },
        { "http://localhost/update.json", true },
        { "http://updates.example.com/vstplugin/update.json", false },
        { "http://192.0.2.2:8080/update.json", false },
        { "ftp://updates.example.com/update.json", false },
        { "file:///etc/passwd", false },
        { "http://127.0.0.1:80@updates.example.com/update.json", false },
        { "http://localhost@updates.example.com/update.json", false },
        { "https://", false },
    };
    for (const auto& [address, acceptable] : cases)
        EXPECT_EQ (hrl::PluginUpdateChecker::isAcceptableRequestAddress (juce::URL (address)), acceptable) << address;
}

TEST_F (PluginUpdateCheckerTest, RedirectsAreFollowedOnlyToAcceptableAddresses)
{
    const auto manifest = manifestJson ("\"product\":\"vst\",\"latestPluginVersion\":\"0.9.17\",\"downloadUrlWindows\":\"https://example.com/setup.exe\"");

    // To this machine: followed, whether absolute or relative.
    LoopbackHttpServer target;
    ASSERT_TRUE (target.isListening());
    target.respond (200, manifest);
    // Each of the four redirect statuses is expected to be followed to the target, which supplies
    // the manifest.
    for (const auto status : { 301, 302, 307, 308 })
    {
        server.redirect (status, target.getAddress() + "/moved/update.json");
        auto checker = makeChecker();
        const auto s = check (*checker);
        EXPECT_EQ (s.errorText, "") << status;
        EXPECT_EQ (s.message, "Update available: V0.9.17") << status;
    }
    // The target saw the redirected path, so the hop really went there.
    EXPECT_TRUE (target.getLastRequestLine().startsWith ("GET /moved/update.json ")) << target.getLastRequestLine();

    // A redirect loop ends after the allowed number of hops.
    const auto before = server.getRequestCount();
    // A relative Location resolves against the server itself, so every answer sends the checker
    // back to it.
    server.redirect (302, "/again");
    {
        auto checker = makeChecker();
        const auto s = check (*checker);
        EXPECT_EQ (s.errorText, "Update server redirected too many times.");
        EXPECT_EQ (s.message, unavailable);
    }
    // The first request plus one for each allowed hop makes maxRedirects + 1 requests, and the
    // last one asks for /again.
    EXPECT_EQ (server.getRequestCount() - before, hrl::PluginUpdateChecker::maxRedirects + 1);
    EXPECT_EQ (server.getLastRequestLine(), "GET /again HTTP/1.1");

    // To plain http elsewhere: refused, and that server is never asked. The
    // target listens on this machine's own network address, which is not a
    // loopback address.
    juce::String networkAddress;
    // getAllAddresses (false) lists IPv4 addresses. The last one outside 127.x is used, and a
    // machine without one skips the rest of the test.
    for (const auto& ip : juce::IPAddress::getAllAddresses (false))
        if (! ip.isNull() && ! ip.toString().startsWith ("127."))
            networkAddress = ip.toString();
    if (networkAddress.isEmpty())
        GTEST_SKIP() << "this machine has no network address besides loopback";

    LoopbackHttpServer plainElsewhere (networkAddress);
    ASSERT_TRUE (plainElsewhere.isListening());
    plainElsewhere.respond (200, manifest);
    server.redirect (302, plainElsewhere.getAddress() + "/vstplugin/update.json");
    auto checker = makeChecker();
    const auto s = check (*checker);
    EXPECT_EQ (s.errorText, "Update server redirected to an address that is not https.");
    EXPECT_EQ (s.message, unavailable);
    EXPECT_TRUE (s.downloadUrl.isEmpty());
    // The address is refused before any connection is made, so the second server records no
    // request.
    EXPECT_EQ (plainElsewhere.getRequestCount(), 0);
}

// Padding of maxManifestBytes, minus the prefix, minus 2 (the closing quote and brace), makes the
// ASCII body exactly maxManifestBytes long. A body of exactly the limit must therefore be
// accepted.
TEST_F (PluginUpdateCheckerTest, ManifestJustUnderTheLimitIsRead)
{
    const auto prefix = juce::String ("{\"product\":\"vst\",\"latestPluginVersion\":\"0.9.17\",\"pad\":\"");
    const auto padding = hrl::PluginUpdateChecker::maxManifestBytes - prefix.length() - 2;
    server.respond (200, prefix + juce::String::repeatedString ("x", padding) + "\"}");
    auto checker = makeChecker();
    EXPECT_EQ (check (*checker).message, "Update available: V0.9.17");
}

TEST_F (PluginUpdateCheckerTest, NoAnswerGivesStatusZero)
{
    // A port that was just free: the connection is refused.
    juce::StreamingSocket probe;
    ASSERT_TRUE (probe.createListener (0, "127.0.0.1"));
    // The port is read before the listener closes, so nothing is listening on it when the checker
    // connects.
    const auto port = probe.getBoundPort();
    probe.close();

    auto checker = makeChecker ("http://127.0.0.1:" + juce::String (port));
    const auto s = check (*checker);
    // With no HTTP answer at all, the reported status is 0.
    EXPECT_EQ (s.errorText, "Update HTTP request failed (status 0).");
    EXPECT_EQ (s.message, unavailable);
}

TEST_F (PluginUpdateCheckerTest, ServerSlowerThanTheTimeOutFails)
{
    // A silent server, and one that trickles its answer over 10 s: a
    // networking layer may keep the second alive for ever (neither is idle
    // long enough for its own time-outs), so the checker's deadline must end both.
    const auto slowAnswer = manifestJson ("\"product\":\"vst\",\"latestPluginVersion\":\"0.9.17\",\"note\":\""
                                          + juce::String::repeatedString ("x", 4000) + "\"");
    // The same slow answer is sent both ways: held back whole for 10 s, or with the head at once
    // and the body over 10 s in pieces of about 200 bytes every 500 ms.
    for (const auto trickle : { false, true })
    {
        SCOPED_TRACE (trickle ? "trickled answer" : "silent server");
        if (trickle)
            server.respondSlowly (200, slowAnswer, 10000);
        else
            server.respond (200, slowAnswer, 10000);

        auto checker = makeChecker();
        const auto started = juce::Time::getMillisecondCounter();
        const auto s = check (*checker);
        const auto elapsed = juce::Time::getMillisecondCounter() - started;

        // A deadline that expires reads the same as no answer: status 0.
        EXPECT_EQ (s.errorText, "Update HTTP request failed (status 0).");
        EXPECT_EQ (s.message, unavailable);
        // Gave up after its 6 s allowance, before the answer was complete.
        EXPECT_GE (elapsed, 5000u);
        EXPECT_LT (elapsed, 9500u);
    }
}

// The server holds its answer for 1 s, so the second start lands while the first check is still
// running.
TEST_F (PluginUpdateCheckerTest, SecondStartWhileRunningChangesNothing)
{
    server.respond (200, manifestJson ("\"product\":\"vst\",\"latestPluginVersion\":\"0.9.17\""), 1000);
    auto checker = makeChecker();
    checker->startCheck (true, "2.6.75", "r");
    const auto running = checker->getStatus();
    EXPECT_TRUE (running.checking);
    EXPECT_EQ (running.message, "Checking for updates...");

    // An automatic start with other versions is expected to be ignored entirely, leaving the
    // manual check's message in place.
    checker->startCheck (false, "9.9.9", "other");
    const auto after = checker->getStatus();
    EXPECT_TRUE (after.checking);
    EXPECT_EQ (after.message, "Checking for updates...");

    waitForEnd (*checker);
    // Only the first start reached the server.
    EXPECT_EQ (server.getRequestCount(), 1);
    const auto s = checker->getStatus();
    EXPECT_EQ (s.message, "Update available: V0.9.17");
    EXPECT_FALSE (s.engineUpdateAvailable); // the first request's versions were used

    // Once the thread has ended, a new (automatic) check may start.
    server.respond (200, manifestJson ("\"product\":\"vst\",\"latestPluginVersion\":\"0.9.16\""), 500);
    // false starts an automatic check, which has its own in-progress message.
    checker->startCheck (false, "2.6.75", "r");
    EXPECT_EQ (checker->getStatus().message, "Automatic update check...");
    waitForEnd (*checker);
    EXPECT_EQ (server.getRequestCount(), 2);
    EXPECT_EQ (checker->getStatus().message, "V0.9.16 is up to date");
}

// A body of 4000 spaces, trickled over 10 s, keeps the transfer going far beyond the 3 s bound
// checked below.
TEST_F (PluginUpdateCheckerTest, DestroyingDuringASlowRequestReturnsPromptly)
{
    server.respondSlowly (200, manifestJson (juce::String::repeatedString (" ", 4000)), 10000);
    auto checker = makeChecker();
    checker->startCheck (true, {}, {});
    // Waits up to 5 s for the request to reach the server, then 300 ms more, so the body is
    // part-way through its trickle when the checker is destroyed.
    for (int waited = 0; server.getRequestCount() == 0 && waited < 5000; waited += 10)
        juce::Thread::sleep (10);
    juce::Thread::sleep (300);

    // A host closing the plug-in: well under the stall, whatever the
    // network layer does with the cancel (the bound itself is measured by
    // the update-checker benchmark).
    const auto started = juce::Time::getMillisecondCounter();
    // Destroying the checker must stop its worker; the time taken is what is bounded.
    checker.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 3000u);
}

// The seeded file holds an unknown key, which must survive, and a string lastSuccessMs, which the
// check replaces.
TEST_F (PluginUpdateCheckerTest, StateFileRecordsSuccessAndKeepsItThroughAFailure)
{
    stateFile.getParentDirectory().createDirectory();
    stateFile.replaceWithText ("{\"custom\":\"kept\",\"lastSuccessMs\":\"42\"}");

    server.respond (200, manifestJson ("\"product\":\"vst\",\"latestPluginVersion\":\"0.9.17\",\"minimumPluginVersion\":\"0.9.0\","
                                       "\"latestEngineVersion\":\"2.7.0\",\"latestVocalRuntime\":\"roformer-2\","
                                       "\"releaseNotesUrl\":\"https://example.com/n\",\"downloadUrlWindows\":\"https://example.com/d\",\"critical\":false"));
    auto checker = makeChecker();
    // The write times must fall inside this window, with the attempt no later than the success.
    const auto before = juce::Time::currentTimeMillis();
    check (*checker);
    const auto after = juce::Time::currentTimeMillis();

    const auto text = stateFile.loadFileAsString();
    // The file holds one line of JSON ended by CRLF, so the only newline is its last character.
    EXPECT_TRUE (text.endsWith ("}\r\n"));
    EXPECT_EQ (text.indexOfChar ('\n'), text.length() - 1); // one line

    auto state = readState();
    ASSERT_TRUE (state.isObject());
    // Times are read through toString and getLargeIntValue, which parses both string and number
    // values.
    const auto attempt = state["lastAttemptMs"].toString().getLargeIntValue();
    const auto success = state["lastSuccessMs"].toString().getLargeIntValue();
    EXPECT_GE (attempt, before);
    EXPECT_LE (attempt, success);
    EXPECT_LE (success, after);
    EXPECT_EQ (state["pluginVersion"].toString(), "0.9.16");
    // Both the installed version and the version that the cached values belong to are recorded.
    EXPECT_EQ (state["cachedForPluginVersion"].toString(), "0.9.16");
    EXPECT_EQ (state["latestPluginVersion"].toString(), "0.9.17");
    EXPECT_EQ (state["minimumPluginVersion"].toString(), "0.9.0");
    EXPECT_EQ (state["latestEngineVersion"].toString(), "2.7.0");
    EXPECT_EQ (state["latestVocalRuntime"].toString(), "roformer-2");
    EXPECT_EQ (state["releaseNotesUrl"].toString(), "https://example.com/n");
    EXPECT_EQ (state["downloadUrl"].toString(), "https://example.com/d");
    // critical is stored as a JSON boolean, not as a string.
    EXPECT_TRUE (state["critical"].isBool());
    EXPECT_FALSE ((bool) state["critical"]);
    EXPECT_EQ (state["custom"].toString(), "kept");

    // A failed check records its attempt but keeps the last success, the
    // cached values and the snapshot's version fields.
    juce::Thread::sleep (5);
    // Answers 404 for the second check, which runs after a short sleep so its attempt time is
    // strictly later than the first.
    server.respond (404, "gone");
    const auto failed = check (*checker);
    EXPECT_EQ (failed.message, unavailable);
    // The failed check still shows the cached latest version, update flag and download URL in its
    // status.
    EXPECT_EQ (failed.latestPluginVersion, "0.9.17");
    EXPECT_TRUE (failed.updateAvailable);
    EXPECT_EQ (failed.downloadUrl, "https://example.com/d");

    state = readState();
    EXPECT_GT (state["lastAttemptMs"].toString().getLargeIntValue(), attempt);
    EXPECT_EQ (state["lastSuccessMs"].toString().getLargeIntValue(), success);
    EXPECT_EQ (state["latestPluginVersion"].toString(), "0.9.17");
    EXPECT_EQ (state["custom"].toString(), "kept");
    // The file is rewritten after the failure too, keeping its CRLF ending.
    EXPECT_TRUE (stateFile.loadFileAsString().endsWith ("\r\n"));
}

// A state file that is not JSON must not stop the check, and it is replaced by a valid one.
TEST_F (PluginUpdateCheckerTest, UnreadableStateFileIsTreatedAsEmpty)
{
    stateFile.getParentDirectory().createDirectory();
    stateFile.replaceWithText ("not json at all");
    // critical given as the string true still counts as critical, both in the message and as the
    // stored boolean.
    server.respond (200, manifestJson ("\"product\":\"vst\",\"latestPluginVersion\":\"0.9.16\",\"critical\":\"true\""));
    auto checker = makeChecker();
    EXPECT_EQ (check (*checker).message, "Important V0.9.16 is up to date");
    const auto state = readState();
    EXPECT_GT (state["lastSuccessMs"].toString().getLargeIntValue(), 0);
    EXPECT_TRUE ((bool) state["critical"]);
}

// Before any check there is no download URL, so openDownload fails with its own error.
TEST_F (PluginUpdateCheckerTest, OpenDownloadOpensOnlyWebAddresses)
{
    auto checker = makeChecker();
    juce::String error;
    EXPECT_FALSE (checker->openDownload (error));
    EXPECT_EQ (error, "No update download URL is available.");

    // Serves a manifest that offers url as the Windows download, then runs a check so the status
    // holds it. JSON::toString quotes and escapes url.
    const auto offer = [&] (const juce::String& url)
    {
        server.respond (200, manifestJson ("\"product\":\"vst\",\"latestPluginVersion\":\"0.9.17\",\"downloadUrlWindows\":" + juce::JSON::toString (url)));
        check (*checker);
    };

    offer ("https://dl.orlemark.com/Harlune-0.9.17.exe");
    EXPECT_TRUE (checker->openDownload (error));
    EXPECT_TRUE (error.isEmpty());
    ASSERT_EQ (launched.size(), 1);
    EXPECT_EQ (launched[0], "https://dl.orlemark.com/Harlune-0.9.17.exe");

    // A launcher that returns false makes openDownload fail with the could-not-be-opened error.
    launcherSucceeds = false;
    EXPECT_FALSE (checker->openDownload (error));
    EXPECT_EQ (error, "The update download could not be opened.");
    launcherSucceeds = true;

    // A file URL reaches the status, but openDownload refuses it, and error is overwritten rather
    // than left as stale.
    offer ("file:///etc/passwd");
    error = "stale";
    EXPECT_FALSE (checker->openDownload (error));
    EXPECT_EQ (error, "The update download could not be opened.");
    EXPECT_EQ (launched.size(), 2); // the refused address never reached the launcher

    const char* refused[] = { "ftp://dl.orlemark.com/h.exe", "http://dl.orlemark.com/h.exe", "javascript:alert(1)", "https://dl.orlemark.com/$(touch x)", "https://dl.orlemark.com/a\"b", "https://dl.orlemark.com/a b", "https://", "C:\\Windows\\notepad.exe", "http://127.0.0.1.evil.com/x", "http://127.0.0.1:80@evil.example/h.exe", "https://dl.orlemark.com@evil.example/h.exe" };
    for (auto* address : refused)
        EXPECT_FALSE (hrl::PluginUpdateChecker::isOpenableDownloadAddress (address)) << address;

    const char* allowed[] = { "HTTPS://dl.orlemark.com/h.exe?x=1&y=%20", "http://127.0.0.1:8080/h.exe", "http://localhost/h.exe" };
    for (auto* address : allowed)
        EXPECT_TRUE (hrl::PluginUpdateChecker::isOpenableDownloadAddress (address)) << address;
}

// Runs the command-line tool, whose path the build defines, against the local server. With --json,
// the output is parsed from its first brace, so anything printed before the object is skipped. A
// successful check is expected to exit 0 and write the state file, even though the Plugin folder
// was not created beforehand.
TEST_F (PluginUpdateCheckerTest, CommandLinePrintsTheSnapshot)
{
    server.respond (200, manifestJson ("\"product\":\"vst\",\"latestPluginVersion\":\"0.9.17\",\"downloadUrlWindows\":\"https://example.com/d\""));

    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (juce::StringArray { HARLUNE_CLI_PATH, "update-check", "--json", "--server", server.getAddress(), "--state", stateFile.getFullPathName(), "--engine-version", "2.6.75" }));
    const auto output = tool.readAllProcessOutput();
    ASSERT_TRUE (tool.waitForProcessToFinish (20000));
    EXPECT_EQ (tool.getExitCode(), 0u);

    const auto json = juce::JSON::parse (output.fromFirstOccurrenceOf ("{", true, false));
    EXPECT_EQ (json["message"].toString(), "Update available: V0.9.17");
    EXPECT_EQ (json["downloadUrl"].toString(), "https://example.com/d");
    EXPECT_TRUE ((bool) json["updateAvailable"]);
    EXPECT_TRUE (stateFile.existsAsFile());

    // Without --json, a failing check is expected to exit 1 and print both the unavailable message
    // and the HTTP error.
    server.respond (404, "");
    juce::ChildProcess failing;
    ASSERT_TRUE (failing.start (juce::StringArray { HARLUNE_CLI_PATH, "update-check", "--server", server.getAddress(), "--state", stateFile.getFullPathName() }));
    const auto text = failing.readAllProcessOutput();
    ASSERT_TRUE (failing.waitForProcessToFinish (20000));
    EXPECT_EQ (failing.getExitCode(), 1u);
    EXPECT_TRUE (text.contains (unavailable));
    EXPECT_TRUE (text.contains ("Update HTTP request failed (status 404)."));
}
