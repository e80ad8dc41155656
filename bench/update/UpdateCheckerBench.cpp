// How long closing the plug-in waits for an update check that is stuck in
// the network, and how long a check waits for a server that never answers.
// A loopback server accepts every connection and then stays silent. Each
// round starts a check, lets the request reach the server, and times the
// checker's destruction (a host closing the plug-in); one more check runs to
// its end to time the request deadline. Prints the figures and fails when a
// destruction took 200 ms or more or the silent server's check did not fail.
//
//   harlune_update_checker_bench [ROUNDS]

#include "services/PluginUpdateChecker.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
// Accepts connections and keeps them open without a word.
class SilentServer : private juce::Thread
{
public:
    SilentServer() : juce::Thread ("silent update server")
    {
        listening = listener.createListener (0, "127.0.0.1");
        startThread();
    }

    ~SilentServer() override
    {
        signalThreadShouldExit();
        stopThread (4000);
        listener.close();
    }

    bool isListening() const { return listening; }
    juce::String getAddress() const { return "http://127.0.0.1:" + juce::String (listener.getBoundPort()); }
    int getConnectionCount() const
    {
        const juce::ScopedLock sl (lock);
        return connections.size();
    }

private:
    void run() override
    {
        while (! threadShouldExit())
            if (listener.waitUntilReady (true, 50) == 1)
                if (auto* c = listener.waitForNextConnection())
                {
                    const juce::ScopedLock sl (lock);
                    connections.add (c);
                }
    }

    juce::StreamingSocket listener;
    bool listening = false;
    juce::CriticalSection lock;
    juce::OwnedArray<juce::StreamingSocket> connections; // guarded by lock
};

int run (int rounds)
{
    SilentServer server;
    if (! server.isListening())
    {
        std::printf ("cannot listen on 127.0.0.1\n");
        return 1;
    }

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("hrl_update_bench", "");
    const auto stateFile = folder.getChildFile ("update_state.json");
    const auto noBrowser = [] (const juce::URL&)
    { return false; };

    std::vector<double> destroyMs;
    for (int i = 0; i < rounds; ++i)
    {
        auto checker = std::make_unique<hrl::PluginUpdateChecker> (server.getAddress(), stateFile, noBrowser);
        const auto before = server.getConnectionCount();
        checker->startCheck (false, {}, {});
        // Until the request sits at the server (and a little longer, so that
        // it is blocked waiting for the answer).
        for (int waited = 0; server.getConnectionCount() == before && waited < 5000; waited += 10)
            juce::Thread::sleep (10);
        juce::Thread::sleep (200);

        const auto started = juce::Time::getMillisecondCounterHiRes();
        checker.reset();
        destroyMs.push_back (juce::Time::getMillisecondCounterHiRes() - started);
    }

    hrl::PluginUpdateChecker checker (server.getAddress(), stateFile, noBrowser);
    const auto started = juce::Time::getMillisecondCounterHiRes();
    checker.startCheck (true, {}, {});
    while (checker.isWorkerRunning() && juce::Time::getMillisecondCounterHiRes() - started < 60000.0)
        juce::Thread::sleep (10);
    const auto checkMs = juce::Time::getMillisecondCounterHiRes() - started;
    const auto status = checker.getStatus();
    folder.deleteRecursively();

    std::sort (destroyMs.begin(), destroyMs.end());
    const auto median = destroyMs[destroyMs.size() / 2];
    const auto worst = destroyMs.back();
    std::printf ("update checker, silent server, %d rounds: destruction median %.1f ms, worst %.1f ms (goal < 200 ms)\n",
                 rounds,
                 median,
                 worst);
    std::printf ("update checker, silent server: check ended after %.0f ms (deadline %d ms): \"%s\"\n",
                 checkMs,
                 hrl::PluginUpdateChecker::connectionTimeoutMs,
                 status.errorText.toRawUTF8());

    const bool refused = status.checked && status.errorText.isNotEmpty() && checkMs < hrl::PluginUpdateChecker::connectionTimeoutMs + 2000.0;
    return worst < 200.0 && refused ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    return run (juce::jmax (1, argc > 1 ? juce::String (argv[1]).getIntValue() : 20));
}
