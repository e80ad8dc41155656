#pragma once

#include "platform/DetachableThread.h"

#include <juce_core/juce_core.h>

namespace hrl
{
/** How an engine bridge's worker publishes the bridge's state, progress and
        status text: through the worker's publishing step, so nothing reaches
        a bridge that has let its worker go (a new job, or the bridge's
        destruction). The bridge names this class a friend for its private
        setStatus and progress.

        Threads: the worker's. */
template <typename Bridge>
class BridgeStatusPublisher
{
public:
    /** Worker thread. */
    BridgeStatusPublisher (Bridge* ownerToUse, DetachableThread::Context& contextToUse)
        : owner (ownerToUse), context (contextToUse)
    {
    }

    /** Worker thread. Sets state, progress and text, unless the worker was
            let go. */
    void status (int newState, float newProgress, const juce::String& text) const
    {
        auto* const bridge = owner;
        context.publish ([=]
                         { bridge->setStatus (newState, newProgress, text); });
    }

    /** Worker thread. State failed with the text; the progress stays. */
    void failure (const juce::String& text) const
    {
        auto* const bridge = owner;
        context.publish ([=]
                         { bridge->setStatus (Bridge::failed, bridge->progress.load(), text); });
    }

private:
    Bridge* const owner;
    DetachableThread::Context& context;
};
} // namespace hrl
