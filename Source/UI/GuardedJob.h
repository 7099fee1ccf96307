#pragma once

#include "Platform/BackgroundWorkGuard.h"
#include "Platform/PoolJobs.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// Runs work on a thread pool under a BackgroundWorkGuard and hands its result back to
// a component on the message thread, without ever holding a raw pointer to it:
//  - the job holds the shared guard by value and a SafePointer to the component;
//  - it enters the guard when it starts (a job starting after shutdown does nothing);
//  - the work may read guard.isShuttingDown() to stop long loops early;
//  - the hand-back it returns runs on the message thread only while the component
//    still exists and the owner is not shutting down.
// launch is called on the message thread; the work runs on a pool thread.
class GuardedJob
{
public:
    template <typename ComponentType>
    using HandBack = std::function<void (ComponentType&)>;

    template <typename ComponentType>
    using Work = std::function<HandBack<ComponentType> (const BackgroundWorkGuard&)>;

    template <typename ComponentType>
    static void launch (juce::ThreadPool& pool, std::shared_ptr<BackgroundWorkGuard> guard,
                        ComponentType* owner, Work<ComponentType> work)
    {
        launchImpl (pool, std::move (guard), owner, std::move (work), false);
    }

    // The same for an edit the user has made: the work runs even once shutting down (the
    // owner runs the pool's queue to its end while what it writes to is still open); only
    // the hand-back is skipped then.
    template <typename ComponentType>
    static void launchEdit (juce::ThreadPool& pool, std::shared_ptr<BackgroundWorkGuard> guard,
                            ComponentType* owner, Work<ComponentType> work)
    {
        launchImpl (pool, std::move (guard), owner, std::move (work), true);
    }

private:
    template <typename ComponentType>
    static void launchImpl (juce::ThreadPool& pool, std::shared_ptr<BackgroundWorkGuard> guard,
                            ComponentType* owner, Work<ComponentType> work, bool evenWhenShuttingDown)
    {
        juce::Component::SafePointer<ComponentType> safe (owner);
        PoolJobs::add (pool, [guard = std::move (guard), safe, work = std::move (work), evenWhenShuttingDown]
                             {
                                 auto token = BackgroundWorkGuard::tryEnter (guard);
                                 if (! token && ! evenWhenShuttingDown)
                                     return;

                                 HandBack<ComponentType> handBack;
                                 try
                                 {
                                     handBack = work (*guard);
                                 }
                                 catch (...)
                                 {
                                     return;
                                 }

                                 if (! handBack || guard->isShuttingDown())
                                     return;

                                 juce::MessageManager::callAsync ([guard, safe, handBack = std::move (handBack)]
                                                                  {
                                                                      if (guard->isShuttingDown())
                                                                          return;
                                                                      if (auto* component = safe.getComponent())
                                                                          handBack (*component);
                                                                  });
                             });
    }
};
